/* Links the installed module and calls QTV once: with length 1 every
 * output is the bar's own movement. */
#include <stdio.h>

#include "qtv.h"

int main(void) {
    const float high[] = {10.0f, 12.0f, 11.0f, 11.5f};
    const float low[] = {9.0f, 9.5f, 8.0f, 9.0f};
    const float expected[] = {-1.0f, 2.0f, -1.5f, 0.5f};
    float output[] = {-1.0f, -1.0f, -1.0f, -1.0f};
    QTV(high, low, 1, 4, output);
    for (int i = 0; i < 4; ++i) {
        if (output[i] != expected[i]) {
            fprintf(stderr, "consumer: output[%d] = %g, expected %g\n", i, output[i], expected[i]);
            return 1;
        }
    }
    puts("consumer: QTV::QTV works");
    return 0;
}
