/*
 * CGI stand-in when memory runs out: the handle is still given, empty, so
 * the request is answered as one without parameters. The stand-in's calls
 * to malloc are routed through the linker's --wrap in this test only.
 */
#include "mirelo_cgi.h"

#include <gtest/gtest.h>

#include <stdlib.h>

static bool fail_malloc;

extern "C" void* __real_malloc(size_t size);

extern "C" void*
__wrap_malloc(size_t size)
{
	return fail_malloc ? nullptr : __real_malloc(size);
}

TEST(CgiFault, NoMemoryStillGivesEmptyHandle)
{
	setenv("QUERY_STRING", "req=1", 1);
	fail_malloc = true;
	CGI_Input* in = CGI_Get_Input_URL();
	fail_malloc = false;
	ASSERT_NE(in, nullptr);
	EXPECT_EQ(CGI_Find_Parameter(in, "req"), nullptr);
	CGI_Free_Input(in);

	in = CGI_Get_Input_URL();
	ASSERT_NE(CGI_Find_Parameter(in, "req"), nullptr);
	CGI_Free_Input(in);
}
