// The update view: owns the state of an update run (handshake start, firmware selection, block transfer)
// and shows it as a message list and a progress bar, which front ends observe.
#pragma once

#include "frame/ActiveView.h"
#include "platform/MessageBox.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

class CMainFrame;

class UpdateViewObserver {
public:
    virtual ~UpdateViewObserver() = default;
    // A line was added at the end of the message list (replacing the last one when `replaced`).
    virtual void OnLineAdded(const std::wstring& line, bool replaced) = 0;
    virtual void OnProgressChanged(std::uint32_t position, std::uint32_t upper) = 0;
};

class CUpdateView final : public ActiveView {
public:
    CUpdateView(CMainFrame& frame, MessageBoxService& boxes);

    void SetObserver(UpdateViewObserver* observer) { Observer = observer; }

    // The Update command and its enabled state.
    void OnFirmwareUpdate();
    bool OnUpdateFirmwareUpdate() const;

    // The update run.
    void SetPartNumber(const std::wstring& partNumber) override { PartNumber = partNumber; }
    void StartFirmware() override;
    int ReadBlock(std::uint8_t* buffer);
    void SendFirstBlock();
    void SendNextBlock() override;
    void OnUpdateFinished() override;

    // The message list and the progress bar.
    void AddLine(const std::wstring& line);
    int LineCount() const { return static_cast<int>(Lines.size()); }
    void DeleteLine(int index);
    const std::vector<std::wstring>& GetLines() const { return Lines; }
    void SetProgressRange(std::uint32_t upper);
    void SetProgressPos(std::uint32_t position);
    std::uint32_t GetProgressUpper() const { return ProgressUpper; }
    std::uint32_t GetProgressPos() const { return ProgressPos; }

    const std::wstring& GetPartNumber() const { return PartNumber; }
    std::uint32_t GetAddress() const { return Address; }

private:
    // "SX" with the five header values and one ",B%d" per data byte.
    static std::wstring BlockText(std::uint32_t previousHigh, std::uint32_t address, const std::uint8_t* data,
                                  int count);
    void ShowCompleted();

    CMainFrame& Frame;
    MessageBoxService& Boxes;
    UpdateViewObserver* Observer = nullptr;

    std::vector<std::wstring> Lines;
    std::uint32_t ProgressUpper = 100;
    std::uint32_t ProgressPos = 0;
    bool LineReplaced = false; // the next AddLine replaces a deleted last line

    // An update run. Before the first run there is no image: an early acknowledgement reads nothing.
    const std::uint8_t* Image = nullptr;
    std::uint32_t ImageLength = 0;
    const std::uint8_t* SecondImage = nullptr;
    std::uint32_t TotalLength = 0;
    bool TwoStage = false;
    bool SecondStageActive = false;
    std::uint32_t SentBytes = 0;
    std::wstring PartNumber;
    std::uint32_t Address = 0;
    std::uint8_t Segment = 0;
    std::uint32_t ReadPos = 0;
    bool Pumping = false; // SendNextBlock's one-message pump is under way
};

} // namespace kv
