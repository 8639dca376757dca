#pragma once

// How the page's refusals reach the log without flooding it: a page can ask for a dialog or a
// window thousands of times a second, and every line goes to telemetry and over the link to the
// service. The first refusal of each kind from a document is logged as it is; its repeats are
// counted, one line per kind at most every CountEvery while they go on, and a last count when the
// document goes. A new document starts afresh. Not thread-safe: used on the UI thread only.

#include <chrono>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Quelby.Kiosk.Shell/platform/EngineLog.h"

namespace Quelby::Kiosk::Shell::Platform {

// What was refused. Permissions are counted apart per feature.
struct RefusalKind {
    enum Request : std::uint8_t {
        Alert,
        Confirm,
        Prompt,
        LeavePagePrompt,
        FileChooser,
        NewWindow,
        Permission,
        FileSystemAccess,
        ProtocolHandler,
        Download,
        ContextMenu,
    };
    // NOLINTNEXTLINE: converts implicitly, as most kinds are only their request
    RefusalKind(Request asked, std::string feature = {}) : request(asked), permission(std::move(feature)) {}

    Request request;
    // The feature asked for, for Permission only.
    std::string permission;

    friend auto operator<=>(const RefusalKind&, const RefusalKind&) = default;
};

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds CountEvery{5};

    explicit RefusalLog(EngineLog log) : _log(std::move(log)) {}

    // A refusal at `now`, described by `line`: logged if it is the document's first of its kind,
    // counted otherwise.
    void Refused(const RefusalKind& kind, const std::string& line, Clock::time_point now) {
        auto [seen, first] = _kinds.try_emplace(kind);
        if (first) {
            Report(_log, LevelOf(kind), line);
            return;
        }
        if (seen->second.repeats++ == 0) seen->second.countingSince = now;
    }

    // Logs the counts that have been gathering for CountEvery by `now`.
    void Flush(Clock::time_point now) {
        for (auto& [kind, count] : _kinds) {
            if (count.repeats == 0 || now - count.countingSince < CountEvery) continue;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - count.countingSince);
            Report(_log, LevelOf(kind),
                   CountLine(kind, count.repeats) + " in the last " + std::to_string(seconds.count()) +
                       " s.");
            count.repeats = 0;
        }
    }

    // When the next count is due, if any repeat is uncounted.
    std::optional<Clock::time_point> NextCountAt() const {
        std::optional<Clock::time_point> next;
        for (const auto& [kind, count] : _kinds) {
            if (count.repeats == 0) continue;
            const auto due = count.countingSince + CountEvery;
            if (!next || due < *next) next = due;
        }
        return next;
    }

    // The document went: the last counts are logged, and the next document's first refusal of each
    // kind is logged again.
    void DocumentEnded() {
        for (const auto& [kind, count] : _kinds) {
            if (count.repeats == 0) continue;
            Report(_log, LevelOf(kind), CountLine(kind, count.repeats) + " before the page was left.");
        }
        _kinds.clear();
    }

    // A right click or a long press is an ordinary touch, not the page's doing: not worth an
    // operator's line.
    static Logging::LogLevel LevelOf(const RefusalKind& kind) {
        return kind.request == RefusalKind::ContextMenu ? Logging::LogLevel::Debug : Logging::LogLevel::Info;
    }

private:
    struct Count {
        std::uint64_t repeats = 0;
        Clock::time_point countingSince;
    };

    static std::string CountLine(const RefusalKind& kind, std::uint64_t repeats) {
        return "Refused " + std::to_string(repeats) + " more " + Words(kind, repeats == 1);
    }

    static std::string Words(const RefusalKind& kind, bool one) {
        switch (kind.request) {
            case RefusalKind::Alert: return one ? "page alert" : "page alerts";
            case RefusalKind::Confirm: return one ? "page confirm" : "page confirms";
            case RefusalKind::Prompt: return one ? "page prompt" : "page prompts";
            case RefusalKind::LeavePagePrompt: return one ? "leave-page prompt" : "leave-page prompts";
            case RefusalKind::FileChooser: return one ? "file chooser" : "file choosers";
            case RefusalKind::NewWindow: return one ? "new window" : "new windows";
            case RefusalKind::Permission:
                return std::string(one ? "request for the permission " : "requests for the permission ") +
                       kind.permission;
            case RefusalKind::FileSystemAccess:
                return one ? "request for file system access" : "requests for file system access";
            case RefusalKind::ProtocolHandler: return one ? "protocol handler" : "protocol handlers";
            case RefusalKind::Download: return one ? "download" : "downloads";
            case RefusalKind::ContextMenu: return one ? "context menu" : "context menus";
        }
        return one ? "refusal" : "refusals";
    }

    EngineLog _log;
    std::map<RefusalKind, Count> _kinds;
};

}  // namespace Quelby::Kiosk::Shell::Platform
