// The whole-history call under the host's floating-point settings, where
// the test program can set them (host_environment.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cases.h"
#include "driver/compute.h"
#include "host_environment.h"
#include "implementations.h"
#include "reference/reference.h"

#if defined(QTV_TEST_ENVIRONMENT)
namespace {

using namespace qtv_test;

// The call computes in the default environment whatever the host has set,
// and hands the host's back untouched.  The cases reach every path: the
// dispatcher's choice below and above the work from which it asks the CPU,
// each implementation forced, and storage sharing.  Subnormal prices show
// flush-to-zero, the zigzag series every rounding step, infinities and wild
// bit patterns an unmasked exception.
TEST(FloatingPointEnvironment, HostSettingsChangeNothing) {
    const test_case cases[] = {{kind::subnormal, 14, 200},   {kind::subnormal, 14, 5000}, {kind::zigzag, 100, 3000},
                               {kind::zigzag, 50, 300},      {kind::with_infinity, 5, 200}, {kind::with_infinity, 14, 9000},
                               {kind::huge, 3, 200},         {kind::wild, 2, 200},        {kind::wild, 40, 4000},
                               {kind::random_walk, 0, 50}};
    for (const test_case& c : cases) {
        const std::vector<float> expected = run(qtv::reference, c);
        const series prices = make_series(c.k, c.bar_count + slack);
        for (const hostile& environment : hostile_environments) {
            const auto check = [&](const std::string& path, auto call) {
                std::vector<float> actual = sentinel_filled(c.bar_count + slack);
                const observed after = under(environment, [&] { call(actual.data()); });
                expect_restored(after, environment, path);
                std::string difference;
                EXPECT_TRUE(same_bits(expected, actual, &difference))
                    << case_name(c) << " " << environment.name << " " << path << ": " << difference;
            };
            check("compute", [&](float* output) {
                qtv::compute(prices.high.data(), prices.low.data(), c.length, c.bar_count, output);
            });
            for (const qtv::implementation& i : implementations()) {
                if (!runs_here(i)) continue;
                check(i.name, [&](float* output) {
                    qtv::compute_with(i, prices.high.data(), prices.low.data(), c.length, c.bar_count, output);
                });
            }
        }
    }
}

TEST(FloatingPointEnvironment, StorageSharingUnderHostSettings) {
    const series s = make_series(kind::subnormal, 600);
    for (const hostile& environment : hostile_environments) {
        for (const std::int32_t length : {3, 14}) {
            std::vector<float> expected = s.high;
            qtv::reference(expected.data(), s.low.data(), length, 600, expected.data());
            std::vector<float> actual = s.high;
            const observed after = under(environment, [&] { qtv::compute(actual.data(), s.low.data(), length, 600, actual.data()); });
            expect_restored(after, environment, "storage sharing");
            std::string difference;
            EXPECT_TRUE(same_bits(expected, actual, &difference)) << environment.name << ": " << difference;
        }
    }
}

}  // namespace
#endif
