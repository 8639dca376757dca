#pragma once

#include "Quelby.Kiosk.Shell/logging/ILogMirror.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Quelby::Kiosk::Shell::Logging::Testing {

// Records every mirrored line with the word it was sent with.
class CapturingMirror final : public ILogMirror {
public:
    struct Line {
        std::string Word;
        std::string Text;
        bool operator==(const Line&) const = default;
    };

    // Runs on the logging thread at each line, before it is recorded.
    std::function<void()> OnLine;

    void LogInfo(std::string message) noexcept override { Add("Info", std::move(message)); }
    void LogWarning(std::string message) noexcept override { Add("Warning", std::move(message)); }
    void LogError(std::string message) noexcept override { Add("Error", std::move(message)); }

    std::vector<Line> Lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }

private:
    void Add(std::string word, std::string text) {
        if (OnLine) OnLine();
        std::lock_guard lock(_mutex);
        _lines.push_back({std::move(word), std::move(text)});
    }

    mutable std::mutex _mutex;
    std::vector<Line> _lines;
};

}  // namespace Quelby::Kiosk::Shell::Logging::Testing
