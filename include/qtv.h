/*
 * qtv.h -- public interface of the QTV indicator module.
 *
 * The module exports one function, QTV, with C linkage.  A host loads the
 * module at run time (dlopen / LoadLibrary), resolves "QTV" by name and calls
 * it with its whole bar history.  The call keeps nothing between calls, takes
 * no lock and may run on any number of threads at once, as long as calls that
 * overlap in time do not share an output array.
 */
#ifndef QTV_H
#define QTV_H

#include <stdint.h>

/* QTV_EXPORT: dllexport while the module itself is built (CMake defines
 * QTV_BUILDING_MODULE there), visibility elsewhere.  Hosts that load the
 * module at run time never need the import side. */
#if defined(_WIN32)
#  if defined(QTV_BUILDING_MODULE)
#    define QTV_EXPORT __declspec(dllexport)
#  else
#    define QTV_EXPORT
#  endif
#elif defined(QTV_BUILDING_MODULE) && defined(__GNUC__)
#  define QTV_EXPORT __attribute__((visibility("default")))
#else
#  define QTV_EXPORT
#endif

/* QTV_CALL: the platform's C calling convention; on 32-bit Windows the caller
 * removes the arguments (cdecl), whatever the host compiler's default is. */
#if defined(_WIN32) && !defined(_WIN64)
#  define QTV_CALL __cdecl
#else
#  define QTV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Smoothed directional-movement oscillator over bar_count bars.
 *
 * high, low:  bar_count prices each, element 0 the oldest bar; read only.
 * length:     smoothing period and number of window taps, meaningful from 1.
 * bar_count:  number of elements in each of the three arrays.
 * output:     receives the indicator at every bar i with
 *             max(1, length) <= i <= bar_count - 1; every other element keeps
 *             what the caller put there.  It may be the same array as high or
 *             low: each bar reads its prices before it writes its own output.
 *
 * length <= 0 writes 0.0 at bars 1 .. bar_count - 1; bar_count <= 1 or
 * length >= bar_count writes nothing.
 */
QTV_EXPORT void QTV_CALL QTV(const float *high, const float *low,
                             int32_t length, int32_t bar_count,
                             float *output);

/* The function's type, for hosts that resolve it at run time. */
typedef void (QTV_CALL *QTV_function)(const float *high, const float *low,
                                      int32_t length, int32_t bar_count,
                                      float *output);

#ifdef __cplusplus
}
#endif

#endif /* QTV_H */
