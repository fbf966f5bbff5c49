#include "base/url.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/string_printf.h"
#include "support/process.h"

namespace chisel {
namespace {

TEST(Url, SplitsLikeUrllib) {
  const std::vector<std::string> urls = {
      "http://camera/a/b.mp4",
      "HTTPS://camera:8443/a%20b.mp4?token=1&x=http://y",
      "http://user:secret@camera:40000/clip.mp4",
      "https://user@camera/?",
  };
  const auto expected = support::Split(support::RunPython(R"(
import sys, urllib.parse
for u in map(urllib.parse.urlsplit, sys.argv[1:]):
    print(u.scheme, u.hostname, u.port or -1, u.path, u.query, sep='|')
    print(u.hostname, u.port or {'http': 80, 'https': 443}[u.scheme], u.path, u.query, sep='|')
)",
                                                          urls),
                                       '\n');
  ASSERT_EQ(expected.size(), 2 * urls.size());
  for (size_t i = 0; i < urls.size(); ++i) {
    const Url url(urls[i]);
    EXPECT_EQ(StringPrintf("%s|%s|%d|%s|%s", url.scheme().c_str(), url.host().c_str(), url.port(),
                           url.path().c_str(), url.query().c_str()),
              expected[2 * i]);
    const UrlParts parts(urls[i]);
    EXPECT_TRUE(parts.valid);
    EXPECT_EQ(StringPrintf("%s|%d|%s|%s", parts.host.c_str(), parts.port, parts.path.c_str(),
                           parts.query.c_str()),
              expected[2 * i + 1]);
  }
}

TEST(Url, CacheKeysTellServersApartButNotSignatures) {
  const struct {
    const char *location, *key;
  } cases[] = {
      {"http://a/x.mp4?signature=1", "http://a/x.mp4"},
      {"http://a:40000/x.mp4", "http://a:40000/x.mp4"},
      {"http://user:secret@a/x.mp4", "http://a/x.mp4"},
      {"http://other?@a/x.mp4", "http://other?@a/x.mp4"},
      {"http://other#@a/x.mp4", "http://other#@a/x.mp4"},
      {"http://[::1]:81/x.mp4", "http://[::1]:81/x.mp4"},
      {"http://a:/x.mp4?signature=1", "http://a:/x.mp4"},
      {"rtsp://a/x?track=1", "rtsp://a/x?track=1"},
      {"/local/what?.mp4", "/local/what?.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Url(c.location).WithoutQuery(), c.key);
}

TEST(Url, NamesTheFileOfAnyLocation) {
  for (const auto* location : {"http://a/b.c/clip.1.mp4?x=y.z", "C:\\b.c\\clip.1.mp4",
                               "\\\\server\\share\\clip.1.mp4", "clip.1.mp4"}) {
    const Url url(location);
    EXPECT_EQ(url.FileNameWithoutExtension(), "clip.1") << location;
    EXPECT_EQ(url.Extension(), "mp4") << location;
  }
  EXPECT_EQ(Url("/b.c/clip").Extension(), "");
}

TEST(UrlParts, RefusesWhatIsNoHttpUrl) {
  for (const auto* text :
       {"", "/a", "ftp://a/b", "http:/a", "http:///a", "http://a:65616/", "http://a:-1/"}) {
    EXPECT_FALSE(UrlParts(text).valid) << text;
  }
  EXPECT_THROW(UrlParts("http://a:port/"), std::invalid_argument);
  EXPECT_EQ(UrlParts("http://a").target, "/");
}

TEST(UrlParts, SeparatesUserFragmentAndTarget) {
  const UrlParts parts("http://viewer:pw@host:8080/p?q=1#f");
  EXPECT_EQ(parts.user, "viewer:pw");
  EXPECT_EQ(parts.host, "host");
  EXPECT_EQ(parts.port, 8080);
  EXPECT_EQ(parts.path, "/p");
  EXPECT_EQ(parts.query, "q=1");
  EXPECT_EQ(parts.fragment, "f");
  EXPECT_EQ(parts.target, "/p?q=1#f");
  EXPECT_EQ(UrlParts("HTTP://host").port, 80);
  EXPECT_EQ(UrlParts("https://host:65535#x").port, 65535);
}

TEST(Url, HttpsIsTheSchemeAndNoLocalName) {
  const struct {
    const char* location;
    bool https;
  } cases[] = {
      {"https://camera/a.mp4", true},
      {"HTTPS://CAMERA/A.MP4", true},
      {"HttpS://camera", true},
      {"https:", true},
      {"https_clip.mp4", false},
      {"HTTPS_CLIP.MP4", false},
      {"httpsclip.mp4", false},
      {"https", false},
      {"./https://a", false},
      {"http://camera/a.mp4", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHttpsLocation(c.location), c.https) << c.location;
  }
}

TEST(Url, MasksEveryPasswordInALocation) {
  EXPECT_EQ(MaskUrlCredentials("[http://u:p@ss@a/x@y, rtsp://v:q@b]"),
            "[http://***@a/x@y, rtsp://***@b]");
}

}  // namespace
}  // namespace chisel
