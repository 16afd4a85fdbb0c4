// Modal message boxes. The desktop shows a real box, the command line prints it, tests record it.
#pragma once

#include <string>

namespace kv {

inline constexpr const wchar_t* ApplicationTitle = L"Korvalen Loader";

enum class BoxIcon { None, Information, Error };

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows a box with an OK button and returns when it is closed. An empty caption means the
    // application title. While the box is open the window thread keeps dispatching messages.
    virtual void Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) = 0;
};

} // namespace kv
