// Message boxes on the command line: printed as "<caption>: <text>" (errors on stderr), never waiting;
// quiet, only the errors.
#pragma once

#include "platform/MessageBox.h"

#include <functional>

namespace kv::cli {

class ConsoleBoxes final : public MessageBoxService {
public:
    // Called before a box is printed, so that a progress line can end first.
    explicit ConsoleBoxes(std::function<void()> beforePrint = {}, bool quiet = false)
        : BeforePrint(std::move(beforePrint)), Quiet(quiet) {}
    void Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override;

private:
    std::function<void()> BeforePrint;
    bool Quiet;
};

} // namespace kv::cli
