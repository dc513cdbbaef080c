#include "navigation_policy.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(AppOrigin, OnlyTheExactOriginIsOurs) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"tavix://app/index.html", true},
      {"tavix://app", true},
      {"tavix://app/#settings", true},
      {"tavix://app/i18n/en.json?x=1", true},
      {"tavix://app:80/", false},  // any port
      {"tavix://app:0/", false},
      {"tavix://user@app/", false},  // credentials
      {"tavix://:secret@app/", false},
      {"tavix://app.evil.example/", false},  // a prefix of the host
      {"tavix://apps/", false},
      {"tavix://APP/", false},    // an opaque host keeps its case
      {"tavix://ap%70/", false},  // and is not decoded
      {"tavix:///app/", false},   // no host
      {"tavix:app", false},
      {"http://app/", false},  // another scheme
      {"https://tavix.app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_origin(c.uri), c.ours);
  }
}

TEST(NavigationPolicy, DecidesEachKindOfNavigation) {
  using enum NavigationVerdict;
  struct Case {
    const char* uri;
    bool new_window;
    bool user_clicked;
    NavigationVerdict verdict;
  };
  const Case cases[] = {
      {"tavix://app/index.html", false, false, load},           // start page, reload
      {"tavix://app/index.html#network", false, true, load},    // hash change by a click
      {"about:blank", false, false, load},                      // empty frames
      {"blob:tavix://app/5f0c-6a2e", false, true, load},        // the page's own download
      {"blob:https://evil.example/5f0c", false, true, refuse},  // another origin's blob
      {"http://example.com/", false, false, refuse},            // a script setting location
      {"https://example.com/", false, false, refuse},           // redirect, form, frame
      {"http://example.com/", false, true, open_externally},    // a link the user clicked
      {"https://example.com/dl", false, true, open_externally},
      {"mailto:ops@example.com", false, true, open_externally},
      {"mailto:ops@example.com", false, false, refuse},
      {"file:///etc/passwd", false, true, refuse},  // other schemes are dropped
      {"javascript:alert(1)", false, true, refuse},
      {"tavix://other/", false, true, refuse},                 // not our host
      {"https://example.com/", true, false, open_externally},  // window.open
      {"https://example.com/", true, true, open_externally},   // target=_blank
      {"mailto:ops@example.com", true, true, open_externally},
      {"tavix://app/index.html", true, true, refuse},  // never a second view
      {"ftp://example.com/", true, true, refuse},
      {"not a url", false, true, refuse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(decide_navigation({c.uri, c.new_window, c.user_clicked}), c.verdict);
  }
}

}  // namespace
}  // namespace tavix
