// Replays the receive-path fuzz corpus (and any crash found) through its fuzz body, so the
// normal build under the sanitizers keeps them fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int ZltpRecvFuzzOne(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.')
                files.push_back(dir + "/" + entry->d_name);
        closedir(d);
    }
    return files;
}

TEST(RecvFuzzReplayTest, CorpusAndCrashesRunClean)
{
    std::vector<std::string> files = FilesIn(ZLTP_FUZZ_DIR "/recv-corpus");
    ASSERT_FALSE(files.empty()) << "no corpus in " ZLTP_FUZZ_DIR "/recv-corpus";
    for (const std::string& file : FilesIn(ZLTP_FUZZ_DIR "/recv-crashes"))
        files.push_back(file);
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file);
        EXPECT_EQ(ZltpRecvFuzzOne(bytes.data(), bytes.size()), 0);
    }
}

} // namespace
