// The rules of the directories a walk never enters: which values are patterns of names, which
// of host paths, which are refused, and what each matches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dosfs.h"

namespace {

TEST(Excludes, ValuesBecomeNamePathOrRefused) {
  const std::vector<std::string> values{"node_modules", "/home/me/.cache",
                                        "*/build/tmp",  "",
                                        "build/tmp",    "/srv/data//",
                                        ".git",         "/",
                                        "./x",          "?x/y"};
  std::vector<std::size_t> refused;
  const dos::ExcludeRules rules = dos::ParseExcludes(values, &refused);
  EXPECT_EQ(rules.names, (std::vector<std::string>{"node_modules", ".git"}));
  // A relative value with "/" and an empty one match nothing; "*" and "?" can stand for "/".
  EXPECT_EQ(rules.paths,
            (std::vector<std::string>{"/home/me/.cache", "*/build/tmp", "/srv/data", "/", "?x/y"}));
  EXPECT_EQ(refused, (std::vector<std::size_t>{3, 4, 8}));
  EXPECT_TRUE(dos::ParseExcludes({}, &refused).empty());
}

TEST(Excludes, NamesMatchTheNameAndPathsTheWholePath) {
  struct Case {
    const char* pattern;
    const char* name;
    const char* path;
    bool match;
  } cases[] = {
      {"node_modules", "node_modules", "/p/node_modules", true},
      {"node_modules", "Node_Modules", "/p/Node_Modules", false},  // bytes, case and all
      {"node_modules", "node_modules2", "/p/node_modules2", false},
      {"*.tmp", "a.tmp", "/p/a.tmp", true},
      {"*", ".hidden", "/p/.hidden", true},  // no flags: "*" takes a leading dot too
      {"[ab]x", "bx", "/p/bx", true},
      {"/home/me/.cache", ".cache", "/home/me/.cache", true},
      {"/home/me/.cache", ".cache", "/home/me/x/.cache", false},
      {"/home/*/tmp", "tmp", "/home/a/b/tmp", true},  // "*" crosses "/"
      {"/home/*/tmp", "tmp", "/home/a/tmp2", false},
      {"/srv/data", "data", "/srv/data", true},
      {"/srv/data", "sub", "/srv/data/sub", false},  // a path names that directory alone
      {"*/build/tmp", "tmp", "/home/a/build/tmp", true},
      {"*/build/tmp", "tmp", "/home/a/build/tmp/x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
    std::vector<std::size_t> refused;
    const dos::ExcludeRules rules = dos::ParseExcludes({c.pattern}, &refused);
    ASSERT_TRUE(refused.empty());
    EXPECT_EQ(rules.Matches(c.name, [&] { return std::string(c.path); }), c.match);
  }
}

TEST(Excludes, ThePathIsBuiltOnlyForPathPatterns) {
  int built = 0;
  auto path = [&] {
    ++built;
    return std::string("/p/x");
  };
  const dos::ExcludeRules names = dos::ParseExcludes({"a", "b*"}, nullptr);
  EXPECT_FALSE(names.Matches("x", path));
  EXPECT_TRUE(names.Matches("b1", path));
  EXPECT_EQ(built, 0);
  const dos::ExcludeRules both = dos::ParseExcludes({"a", "/p/*"}, nullptr);
  EXPECT_TRUE(both.Matches("a", path));  // a name that matches needs no path
  EXPECT_EQ(built, 0);
  EXPECT_TRUE(both.Matches("x", path));
  EXPECT_EQ(built, 1);
}

}  // namespace
