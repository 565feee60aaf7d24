#include <gtest/gtest.h>

#include <string>

#include "support/TempDir.h"
#include "update/RunLog.h"

using namespace quarnel;
using namespace quarnel::test;

TEST(RunLog, AppendsLinesAndDropsTheOldestOnceTooLong) {
    TempDir dir;
    std::string old;
    for (int i = 0; old.size() < 3 * TRunLog::kKeptBytes; ++i) old += "line " + std::to_string(i) + " of an old run\n";
    dir.Write("update.log", old);

    TRunLog log;
    log.Open(dir / "update.log", dir.Path().string() + "/");
    log.Write("a new run");
    log.Close();

    const std::string kept = dir.Read("update.log");
    EXPECT_LE(kept.size(), TRunLog::kKeptBytes + 64);
    EXPECT_TRUE(kept.starts_with("line ")) << "cut at a line";
    const std::string tail = old.substr(old.size() - 1000);
    EXPECT_NE(kept.find(tail), std::string::npos) << "the newest lines stay";
    // "YYYY-MM-DD HH:MM:SSZ text"
    const std::string last = kept.substr(kept.rfind('\n', kept.size() - 2) + 1);
    ASSERT_EQ(last.size(), 21 + std::string("a new run\n").size()) << last;
    EXPECT_EQ(last.substr(19), "Z a new run\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"update.log"});
}

TEST(RunLog, ALogThatCannotBeOpenedTakesNothingAndRaisesNothing) {
    TempDir dir;
    TRunLog log;
    EXPECT_NE(log.Open(dir / "no/such/folder/update.log", dir.Path().string() + "/"), "") << "the cause is told";
    log.Write("lost");
    EXPECT_TRUE(dir.Files().empty());
}
