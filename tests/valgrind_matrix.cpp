// A matrix of calls for valgrind's memcheck, through the module loaded by
// path.
//
//   qtv_valgrind_matrix calls    run the matrix; print how many calls compute a window
//   qtv_valgrind_matrix none     the same preparation without any call
//   qtv_valgrind_matrix reload   load and unload the module 100 times, every
//                                other time with a call in between
//
// All arrays are static, so in "calls" and "none" the program itself
// allocates the same; the difference in valgrind's allocation count is the
// module's.
#include <cstdio>
#include <cstring>

#include "module_loader.h"

namespace {

constexpr int capacity = 3000;
float high[capacity], low[capacity], output[capacity];

void fill() {
    double mid = 100;
    for (int i = 0; i < capacity; ++i) {
        mid += (i * 7919 % 13 - 6) * 0.1;
        high[i] = static_cast<float>(mid + 1 + (i % 5) * 0.1);
        low[i] = static_cast<float>(mid - 1);
    }
    high[100] = __builtin_nanf("");
    low[200] = __builtin_inff();
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "calls";
    fill();
    if (std::strcmp(mode, "reload") == 0) {
        for (int round = 0; round < 100; ++round) {
            const qtv_test::module_handle module = qtv_test::load_module();
            if (module == nullptr) return 1;
            if (round % 2 == 1) {
                const QTV_function qtv = qtv_test::as_qtv(qtv_test::find_symbol(module, "QTV"));
                qtv(high, low, 14, 500, output);
            }
            qtv_test::unload_module(module);
        }
        return 0;
    }
    const QTV_function qtv = qtv_test::module_qtv();
    if (qtv == nullptr) return 1;
    const bool call = std::strcmp(mode, "calls") == 0;
    int windowed = 0;
    const int counts[] = {-5, 0, 1, 2, 3, 4, 7, 8, 29, 30, 64, 257, 1024, 2999};
    const int lengths[] = {-2147483647 - 1, -1, 0, 1, 2, 3, 5, 14, 28, 100, 2147483647};
    for (const int bar_count : counts) {
        for (const int length : lengths) {
            for (int sharing = 0; sharing < 3; ++sharing) {
                float* target = sharing == 1 ? high : sharing == 2 ? low : output;
                if (call) qtv(high, low, length, bar_count, target);
                windowed += bar_count >= 2 && length >= 1 && length < bar_count;
                if (sharing != 0) fill();
            }
        }
    }
    std::printf("%d\n", call ? windowed : 0);
    return 0;
}
