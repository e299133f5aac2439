/*
 * Pins down how URLs are parsed, edited and built, mostly through tables of input and expected
 * text. A URL keeps its percent-encoded form, while path accessors hand out decoded text, so many
 * cases check that an edit touches the one without disturbing the other. URLComponents is the
 * mutable side: parts are set one at a time, and asking for the URL yields nothing if they do not
 * fit together. The expected strings are exact, so a change in escaping or in the handling of
 * slashes shows up here.
 */
#include "core/URL.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace core;

TEST(URL, ParsesComponents) {
    auto url = URL::parse("https://user:pw@api.example.com:8443/v1/a%20b/?q=1&r=x%2By#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "api.example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "user");
    EXPECT_EQ(url->password(), "pw");
    // The decoded path drops the trailing slash and the encoded one keeps it, so hasDirectoryPath
    // can still tell a directory. The query stays encoded: x%2By is not turned into x+y.
    EXPECT_EQ(url->path(), "/v1/a b");
    EXPECT_EQ(url->percentEncodedPath(), "/v1/a%20b/");
    EXPECT_EQ(url->query(), "q=1&r=x%2By");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->lastPathComponent(), "a b");
    EXPECT_TRUE(url->hasDirectoryPath());
    EXPECT_EQ(url->absoluteString(), "https://user:pw@api.example.com:8443/v1/a%20b/?q=1&r=x%2By#frag");

    auto ipv6 = URL::parse("http://[::1]:8080");
    ASSERT_TRUE(ipv6);
    // The brackets stay part of the host, which keeps the address's own colons apart from the one
    // before the port.
    EXPECT_EQ(ipv6->host(), "[::1]");
    EXPECT_EQ(ipv6->port(), 8080);
    EXPECT_EQ(ipv6->path(), "");

    auto relative = URL::parse("images/a.png");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme());
    EXPECT_EQ(relative->pathExtension(), "png");
}

TEST(URL, RejectsWhatTheGrammarDoesNot) {
    // The entries include raw spaces, escapes without two hex digits, a port with a letter or
    // above 65535, unescaped non-ASCII bytes, a second # and a scheme starting with a digit.
    // Parsing must refuse them, not repair them.
    const char* bad[] = {
        "",
        "https://exa mple.com",
        "https://example.com/a b",
        "https://example.com/%zz",
        "https://example.com/%4",
        "https://example.com:80a/",
        "https://example.com:99999/",
        "https://example.com/\xc3\xa9",
        "https://example.com/a\"b",
        "https://example.com/#a#b",
        "1https://example.com",
        "https://exa<mple.com/",
        "https://example.com/?q={}",
    };
    for (const char* text : bad)
        EXPECT_FALSE(URL::parse(text)) << text;
}

TEST(URL, AppendsPathComponentsWithOneSlash) {
    // Slashes on both sides of the joint collapse into one: "api//" plus "//users" gives
    // "api/users". A slash inside the component still separates, but ?, # and % are escaped so
    // that they cannot start a query, a fragment or an escape. An existing query stays behind the
    // longer path.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://a.com", "users", "https://a.com/users"},
        {"https://a.com/", "users", "https://a.com/users"},
        {"https://a.com/api", "users", "https://a.com/api/users"},
        {"https://a.com/api/", "users", "https://a.com/api/users"},
        {"https://a.com/api/", "/users", "https://a.com/api/users"},
        {"https://a.com/api//", "//users", "https://a.com/api/users"},
        {"https://a.com/api", "v1/users", "https://a.com/api/v1/users"},
        {"https://a.com/api", "a b?c#d%", "https://a.com/api/a%20b%3Fc%23d%25"},
        {"https://a.com/api?k=v", "x", "https://a.com/api/x?k=v"},
        {"https://a.com/api", "", "https://a.com/api"},
        {"file:///tmp", "x.json", "file:///tmp/x.json"},
    };
    for (auto [base, component, expected] : cases)
        EXPECT_EQ(URL::parse(base)->appendingPathComponent(component).absoluteString(), expected)
            << base << " + " << component;
    // The second argument marks the new component as a directory, which adds the trailing slash.
    EXPECT_EQ(URL::parse("https://a.com/api")->appendingPathComponent("dir", true).absoluteString(),
              "https://a.com/api/dir/");
}

TEST(URL, PathEditing) {
    auto url = *URL::parse("https://a.com/a/b/file.tar.gz");
    EXPECT_EQ(url.pathExtension(), "gz");
    // One extension goes at a time, so file.tar.gz becomes file.tar.
    EXPECT_EQ(url.deletingPathExtension().absoluteString(), "https://a.com/a/b/file.tar");
    // The parent keeps its trailing slash, and that slash does not count as a component: the next
    // call removes b and gives /a/.
    EXPECT_EQ(url.deletingLastPathComponent().absoluteString(), "https://a.com/a/b/");
    EXPECT_EQ(url.deletingLastPathComponent().deletingLastPathComponent().absoluteString(),
              "https://a.com/a/");
    EXPECT_EQ(URL::parse("https://a.com/a/b")->appendingPathExtension("png").absoluteString(),
              "https://a.com/a/b.png");
    // A leading dot makes a hidden name, not an extension.
    EXPECT_EQ(URL::parse("https://a.com/.hidden")->pathExtension(), "");
    // The extension belongs to the last named component, so it goes in before the trailing
    // slashes, which are kept.
    EXPECT_EQ(URL::parse("https://a.com/a/b//")->appendingPathExtension("png").absoluteString(),
              "https://a.com/a/b.png//");
    EXPECT_EQ(url.pathComponents(), (std::vector<std::string>{"/", "a", "b", "file.tar.gz"}));
}

// The extension is read from the decoded last component; its dot may be
// percent-encoded, and dots in earlier components are not its own.
TEST(URL, DeletingAnEncodedExtension) {
    // Deletion has to find the dot in the encoded text, where it may take one character or three.
    // In c.d%2Ee/ just %2Ee goes, and the slash stays. A final or leading dot starts no extension,
    // so x%2E and %2Ehidden are unchanged. The escaped slash in a%2Fb.c does not split the
    // component and must come out still escaped.
    const std::pair<const char*, const char*> cases[] = {
        {"a%2Eb", "a"},
        {"a%2eb", "a"},
        {"file:///a.b/c%2Ed", "file:///a.b/c"},
        {"file:///a.b/c", "file:///a.b/c"},
        {"file:///a.b/c.d%2Ee/", "file:///a.b/c.d/"},
        {"https://a.com/x%2E", "https://a.com/x%2E"},
        {"https://a.com/%2Ehidden", "https://a.com/%2Ehidden"},
        {"https://a.com/a%2Fb.c", "https://a.com/a%2Fb"},
        {"file://e/x//y.come:36c//", "file://e/x//y//"},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(URL::parse(text)->deletingPathExtension().absoluteString(), expected) << text;
}

TEST(URL, FileURLs) {
    auto url = URL::fileURL("/tmp/my photos/a.png");
    EXPECT_EQ(url.absoluteString(), "file:///tmp/my%20photos/a.png");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.path(), "/tmp/my photos/a.png");
    EXPECT_FALSE(url.host());
    EXPECT_EQ(URL::fileURL("/tmp/dir", true).absoluteString(), "file:///tmp/dir/");
    // The directory flag shows in the URL text as a trailing slash, but the decoded path leaves it
    // out.
    EXPECT_EQ(URL::fileURL("/tmp/dir", true).path(), "/tmp/dir");
    auto parsed = URL::parse(url.absoluteString());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path(), "/tmp/my photos/a.png");
}

TEST(URLComponents, QueryItemsAreEncodedAsThePlatformDoes) {
    // Characters that would break the query apart (=, &, # and %) are escaped, while +, / and ?
    // stay as they are. Non-ASCII text is escaped byte by byte as UTF-8, so the two bytes of é
    // become %C3%A9.
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "plain"},
        {"a b", "a%20b"},
        {"time+date", "time+date"},
        {"time=date", "time%3Ddate"},
        {"time&date", "time%26date"},
        {"me+test@example.com", "me+test@example.com"},
        {"a/b?c", "a/b?c"},
        {"#hash", "%23hash"},
        {"50%", "50%25"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"[x]", "%5Bx%5D"},
        {"!$'()*,;:", "!$'()*,;:"},
    };
    for (auto [value, encoded] : cases) {
        URLComponents c;
        c.setQueryItems(std::vector<URLQueryItem>{{"k", value}});
        EXPECT_EQ(c.percentEncodedQuery(), std::string("k=") + encoded) << value;
        auto items = c.queryItems();
        ASSERT_TRUE(items);
        ASSERT_EQ(items->size(), 1u);
        // Reading back must return the original value; in particular a literal + stays a plus and
        // does not become a space.
        EXPECT_EQ((*items)[0].value, value);
    }
}

TEST(URLComponents, BuildsURLs) {
    auto c = *URLComponents::parse("https://api.example.com/v1");
    // An item whose value is nullopt is written as a bare name without an equals sign, and it
    // reads back as nullopt.
    c.setQueryItems(std::vector<URLQueryItem>{{"a", "1"}, {"flag", std::nullopt}, {"e", ""}});
    EXPECT_EQ(c.url()->absoluteString(), "https://api.example.com/v1?a=1&flag&e=");
    auto items = *c.queryItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], (URLQueryItem{"flag", std::nullopt}));
    EXPECT_EQ(items[2], (URLQueryItem{"e", ""}));

    // An empty list still leaves a query, seen as the bare question mark, whereas nullopt removes
    // the query altogether.
    c.setQueryItems(std::vector<URLQueryItem>{});
    EXPECT_EQ(c.string(), "https://api.example.com/v1?");
    c.setQueryItems(std::nullopt);
    EXPECT_EQ(c.string(), "https://api.example.com/v1");

    URLComponents built;
    built.setScheme("http");
    built.setHost("127.0.0.1");
    built.setPort(8080);
    built.setPath("/a b");
    EXPECT_EQ(built.url()->absoluteString(), "http://127.0.0.1:8080/a%20b");
    EXPECT_EQ(URL::parse(built.string())->port(), 8080);

    built.setPath("relative");
    EXPECT_FALSE(built.url()) << "a path after a host must start with a slash";
    // This setter takes text that is already encoded, so the raw space is an error here. The same
    // space given to setPath above was escaped.
    built.setPercentEncodedPath("/bad path");
    EXPECT_FALSE(built.url());

    auto fromURL = URLComponents(*URL::parse("https://a.com/x?q=a%20b+c"));
    EXPECT_EQ(fromURL.query(), "q=a b+c");
    EXPECT_EQ((*fromURL.queryItems())[0].value, "a b+c");
}

TEST(URL, UsableAsAKey) {
    // Equal URLs must also hash alike: of the three inserted, the two with path /x collapse into
    // one.
    std::unordered_set<URL> set{*URL::parse("https://a.com/x"), *URL::parse("https://a.com/x"),
                                *URL::parse("https://a.com/y")};
    EXPECT_EQ(set.size(), 2u);
}
