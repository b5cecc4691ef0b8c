// The suites over the case table: each of their tests runs on every case
// of its list.  The tests stand in the files of their areas; each suite is
// instantiated once, in test_reference.cpp.
#ifndef QTV_TESTS_CASE_SUITES_H
#define QTV_TESTS_CASE_SUITES_H

#include <gtest/gtest.h>

#include "cases.h"

namespace qtv_test {

// Every case of case_table().
class CaseTable : public ::testing::TestWithParam<test_case> {};

// The cases that reach the window stage (window_cases()).
class WindowCases : public ::testing::TestWithParam<test_case> {};

}  // namespace qtv_test

#endif  // QTV_TESTS_CASE_SUITES_H
