/*
 * Runs MD5Sum::GetMD5Sum on a real file and on a missing one, checking return code and digest
 * text.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "LinkTestUtil.h"
#include "link/MD5Sum.h"

TEST(MD5Sum, DigestOfAFileAndFailures)
{
    std::string dir = MakeTempDir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/a b;$(x)";  // never reaches a shell
    // The temporary stream closes at the end of this statement, so the text is written before the
    // digest is taken.
    std::ofstream(path) << "abc";

    std::string digest;
    EXPECT_EQ(MD5Sum::GetMD5Sum(path, digest), 0);
    EXPECT_EQ(digest.substr(0, 32), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(digest.find("a b;$(x)"), std::string::npos);  // the whole line as printed

    EXPECT_EQ(MD5Sum::GetMD5Sum(dir + "/missing", digest), 2);
    EXPECT_EQ(digest, std::string(32, '-'));
    std::remove(path.c_str());
    rmdir(dir.c_str());
}
