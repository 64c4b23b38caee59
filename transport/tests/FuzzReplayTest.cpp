// Replays each fuzz target's corpus and every crash the fuzzer found through the target's
// body, so the normal build under the sanitizers keeps them fixed.
#include <gtest/gtest.h>

#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// C linkage gives one symbol per name whatever the parameters, so the three bodies need three
// different names to sit in one test binary.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int ZltpRecvFuzzOne(const uint8_t* data, size_t size);
extern "C" int ZltpForgeFuzzOne(const uint8_t* data, size_t size);

namespace {

// Skipping names that start with a dot drops "." and ".." too. A directory that cannot be opened
// gives an empty list, not a failure, and the order is whatever readdir returns.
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

// The crashes directory may be absent or empty. An empty corpus fails instead, because a wrong
// directory would otherwise pass with nothing replayed.
void Replay(const std::string& corpus, const std::string& crashes, int (*body)(const uint8_t*, size_t))
{
    std::vector<std::string> files = FilesIn(corpus);
    ASSERT_FALSE(files.empty()) << "no corpus in " << corpus;
    for (const std::string& file : FilesIn(crashes))
        files.push_back(file);
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A failed expectation then names the input that caused it.
        SCOPED_TRACE(file);
        EXPECT_EQ(body(bytes.data(), bytes.size()), 0);
    }
}

TEST(FuzzReplayTest, CorpusAndCrashesRunClean)
{
    Replay(ZLTP_FUZZ_DIR "/corpus", ZLTP_FUZZ_DIR "/crashes", LLVMFuzzerTestOneInput);
}

TEST(RecvFuzzReplayTest, CorpusAndCrashesRunClean)
{
    Replay(ZLTP_FUZZ_DIR "/recv-corpus", ZLTP_FUZZ_DIR "/recv-crashes", ZltpRecvFuzzOne);
}

TEST(ForgeFuzzReplayTest, CorpusAndCrashesRunClean)
{
    Replay(ZLTP_FUZZ_DIR "/forge-corpus", ZLTP_FUZZ_DIR "/forge-crashes", ZltpForgeFuzzOne);
}

} // namespace
