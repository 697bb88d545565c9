// Every test that touches the stand-in starts from its defaults and must leave nothing behind.
#ifndef ZQ_TEST_FIXTURE_H
#define ZQ_TEST_FIXTURE_H

#include <gtest/gtest.h>

#include "tokstub.h"

class TokTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

#endif
