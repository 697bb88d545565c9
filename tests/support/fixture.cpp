/*
 * Resets the stub before a test and fails tests that leave resources outstanding.
 */
#include "fixture.h"

void TokTest::SetUp()
{
    tokstub::reset();
    ASSERT_EQ(tokstub::outstandingReport(), "") << "a previous test left resources behind";
}

void TokTest::TearDown()
{
    EXPECT_EQ(tokstub::outstandingReport(), "") << "resources outstanding at the end of the test";
}
