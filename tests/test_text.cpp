/*
 * Text helpers: the decimal-text checks and the bounded copy.
 */
#include "utilkel.h"

#include <gtest/gtest.h>

TEST(CheckInt, SignAndLimit)
{
	EXPECT_EQ(check_int("", 0), 1);
	EXPECT_EQ(check_int("-", 0), 1);
	EXPECT_EQ(check_int("-12", 2), 1);
	EXPECT_EQ(check_int("123", 2), 0);
	EXPECT_EQ(check_digits("-1", 5), 0);
}
