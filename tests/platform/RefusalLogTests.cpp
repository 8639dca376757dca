// How the page's refusals are logged: the first of a kind per document as it is, repeats counted.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/RefusalLog.h"

namespace {

using namespace Quelby::Kiosk::Shell::Platform;
using Quelby::Kiosk::Shell::Logging::LogLevel;
using namespace std::chrono_literals;

// A refusal log whose lines are kept, each as "<level> <text>".
struct LogFixture {
    // Declared before log, whose callback appends to it, so it is built first and destroyed last.
    // The callback holds this, so a fixture must stay where it was made.
    std::vector<std::string> lines;
    RefusalLog log{[this](LogLevel level, const std::string& text) {
        // The level goes in front as its number: 0 for debug, 1 for the level of the other
        // refusals.
        lines.push_back(std::to_string(static_cast<int>(level)) + " " + text);
    }};
    // The tests pass the time in themselves, so a minute goes by without waiting; all times are
    // counted from this point.
    const RefusalLog::Clock::time_point start = RefusalLog::Clock::time_point{} + 1h;

    // Hands over the lines so far and leaves the list empty, so the next check sees only what came
    // after this one.
    std::vector<std::string> Take() { return std::exchange(lines, {}); }
};

const RefusalKind alert{RefusalKind::Alert};

TEST(RefusalLog, TheFirstIsLoggedAsItIsAndRepeatsAreCountedAtMostOnceInFiveSeconds) {
    LogFixture f;
    f.log.Refused(alert, "Page alert from http://a/ not shown: \"1\"", f.start);
    EXPECT_EQ(f.Take(), std::vector<std::string>{"1 Page alert from http://a/ not shown: \"1\""});
    EXPECT_FALSE(f.log.NextCountAt()) << "nothing to count yet: no timer needed";

    for (int i = 0; i < 1000; ++i) {
        // The first repeat opens a count of five seconds, here from second 1 to second 6; the 999
        // after it raise the number without moving the end.
        f.log.Refused(alert, "Page alert from http://a/ not shown: \"again\"", f.start + 1s);
    }
    EXPECT_TRUE(f.Take().empty());
    EXPECT_EQ(f.log.NextCountAt(), f.start + 6s) << "five seconds after the first repeat";
    // A flush ahead of time must leave the count alone: the full 1000 come out one millisecond
    // later, when it is exactly due.
    f.log.Flush(f.start + 6s - 1ms);
    EXPECT_TRUE(f.Take().empty()) << "not due yet";
    f.log.Flush(f.start + 6s);
    EXPECT_EQ(f.Take(), std::vector<std::string>{"1 Refused 1000 more page alerts in the last 5 s."});
    EXPECT_FALSE(f.log.NextCountAt()) << "all counted: the timer may stop";

    // A repeat long after: counted from its own time, never logged in full again in this document.
    f.log.Refused(alert, "Page alert from http://a/ not shown: \"late\"", f.start + 60s);
    f.log.Flush(f.start + 62s);
    EXPECT_TRUE(f.Take().empty());
    EXPECT_EQ(f.log.NextCountAt(), f.start + 65s);
    // A late flush (a busy loop) says how long it really counted.
    f.log.Flush(f.start + 67s + 400ms);
    // From 60 s to 67.4 s is 7.4 seconds, given as 7, although the count was due at 65 s. A count
    // of one takes the singular "alert".
    EXPECT_EQ(f.Take(), std::vector<std::string>{"1 Refused 1 more page alert in the last 7 s."});
}

TEST(RefusalLog, KindsAndPermissionFeaturesAreCountedApart) {
    LogFixture f;
    // The permission's name helps to tell kinds apart, so a refused geolocation request does not
    // turn the first notifications request into a repeat.
    const RefusalKind geolocation{RefusalKind::Permission, "Geolocation"};
    const RefusalKind notifications{RefusalKind::Permission, "Notifications"};
    const RefusalKind window{RefusalKind::NewWindow};
    f.log.Refused(alert, "alert", f.start);
    f.log.Refused(geolocation, "geolocation", f.start);
    f.log.Refused(notifications, "notifications", f.start);
    f.log.Refused(window, "window", f.start);
    EXPECT_EQ(f.Take(),
              (std::vector<std::string>{"1 alert", "1 geolocation", "1 notifications", "1 window"}));

    f.log.Refused(alert, "alert", f.start + 1s);
    f.log.Refused(alert, "alert", f.start + 2s);
    f.log.Refused(geolocation, "geolocation", f.start + 3s);
    // Alerts first repeat at 1 s and are due at 6 s, and the repeat at 2 s joins that count.
    // Geolocation repeats at 3 s and is due at 8 s, so the earlier of the two times is returned.
    EXPECT_EQ(f.log.NextCountAt(), f.start + 6s) << "the earliest kind's count";
    f.log.Flush(f.start + 6s);
    EXPECT_EQ(f.Take(), std::vector<std::string>{"1 Refused 2 more page alerts in the last 5 s."});
    EXPECT_EQ(f.log.NextCountAt(), f.start + 8s) << "the other kind's own five seconds";
    f.log.Flush(f.start + 8s);
    EXPECT_EQ(f.Take(),
              std::vector<std::string>{"1 Refused 1 more request for the permission Geolocation in the last 5 s."});
}

TEST(RefusalLog, TheDocumentsEndLogsTheLastCountsAndTheNextDocumentStartsAfresh) {
    LogFixture f;
    f.log.Refused(alert, "first alert", f.start);
    f.log.Refused(alert, "second alert", f.start + 1s);
    f.log.Refused(alert, "third alert", f.start + 2s);
    // Closes the open count at once instead of after five seconds. The call takes no time, and its
    // line names the page's end where a flush would name seconds.
    f.log.DocumentEnded();
    EXPECT_EQ(f.Take(), (std::vector<std::string>{"1 first alert",
                                                  "1 Refused 2 more page alerts before the page was left."}));
    EXPECT_FALSE(f.log.NextCountAt());

    // The same kind only three seconds later is a first again, because the document's end also
    // forgets which kinds were logged.
    f.log.Refused(alert, "the next document's alert", f.start + 3s);
    EXPECT_EQ(f.Take(), std::vector<std::string>{"1 the next document's alert"});
    // A document with nothing left to count ends without a line.
    f.log.DocumentEnded();
    EXPECT_TRUE(f.Take().empty());
}

TEST(RefusalLog, EveryKindHasItsWordsAndTheContextMenuStaysAtDebug) {
    struct Case {
        RefusalKind kind;
        const char* counted;
    };
    const Case cases[] = {
        {{RefusalKind::Alert}, "1 Refused 2 more page alerts before the page was left."},
        {{RefusalKind::Confirm}, "1 Refused 2 more page confirms before the page was left."},
        {{RefusalKind::Prompt}, "1 Refused 2 more page prompts before the page was left."},
        {{RefusalKind::LeavePagePrompt}, "1 Refused 2 more leave-page prompts before the page was left."},
        {{RefusalKind::FileChooser}, "1 Refused 2 more file choosers before the page was left."},
        {{RefusalKind::NewWindow}, "1 Refused 2 more new windows before the page was left."},
        {{RefusalKind::Permission, "MediaAudioCapture"},
         "1 Refused 2 more requests for the permission MediaAudioCapture before the page was left."},
        {{RefusalKind::FileSystemAccess},
         "1 Refused 2 more requests for file system access before the page was left."},
        {{RefusalKind::ProtocolHandler}, "1 Refused 2 more protocol handlers before the page was left."},
        {{RefusalKind::Download}, "1 Refused 2 more downloads before the page was left."},
        // A right click or long press is an ordinary touch: below the default level, as before.
        {{RefusalKind::ContextMenu}, "0 Refused 2 more context menus before the page was left."},
    };
    for (const auto& c : cases) {
        LogFixture f;
        // Three refusals give one line as it is and two repeats, hence the 2 in each expected
        // text.
        for (int i = 0; i < 3; ++i) f.log.Refused(c.kind, "first", f.start);
        f.log.DocumentEnded();
        // The expected text begins with its level, so its first character also gives the level for
        // the first line: a context menu has to be logged at 0 both times.
        const auto level = std::string(c.counted).substr(0, 1);
        EXPECT_EQ(f.Take(), (std::vector<std::string>{level + " first", c.counted})) << c.counted;
    }
}

}  // namespace
