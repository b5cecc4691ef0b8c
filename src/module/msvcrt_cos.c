/*
 * The C runtime's cosine on Windows.
 *
 * MinGW-w64 resolves cos() to a replacement of its own (libmingwex, computed
 * on the x87 unit and reporting through a matherr hook kept in a global).
 * The module and everything that checks it call msvcrt.dll's cos instead,
 * the platform's standard one, through its import entry.
 */
#if defined(__i386__)
extern double (*msvcrt_cos)(double) __asm__("__imp__cos");
#else
extern double (*msvcrt_cos)(double) __asm__("__imp_cos");
#endif

double cos(double angle) {
    return msvcrt_cos(angle);
}
