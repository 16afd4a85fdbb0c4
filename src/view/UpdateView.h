// The update view: owns the state of an update run (handshake start, firmware selection, block transfer)
// and shows it as a message list and a progress bar, which front ends observe.
#pragma once

#include "frame/ActiveView.h"
#include "platform/MessageBox.h"
#include "update/FirmwareStore.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv {

class CMainFrame;

// The message-list lines of a run that ends early; front ends report the same facts with these texts.
std::wstring StalledText(std::uint32_t address, int seconds);
std::wstring PortLostText(int portNumber, std::optional<std::uint32_t> address);

// What the last run wrote, for a station's record of it.
struct RunRecord {
    std::string Image;    // "ImageQ31A", or "PXA271+FPGA" for the two-stage run; empty without a run
    std::string Firmware; // where it came from: "test", "built-in" or the folder
    std::span<const std::uint8_t> First;  // the image's bytes (PXA271 for the two-stage run), refused
    std::span<const std::uint8_t> Second; // or not; empty when one is damaged. Second: FPGA, else empty
    std::uint32_t Bytes = 0;              // of the image sent so far, as the progress bar counts them
    std::uint32_t Blocks = 0;             // block frames sent
    std::uint32_t Baud = 0;               // the line speed of the transfer; 0 when none started
    // When the Update command started waiting for the receiver, when its identity reply ended that wait,
    // and when the transfer started (at once, unless the line was asked first: RouteGate.h).
    std::optional<std::chrono::steady_clock::time_point> HandshakeStarted;
    std::optional<std::chrono::steady_clock::time_point> Identified;
    std::optional<std::chrono::steady_clock::time_point> TransferStarted;

    // The SHA-256 of the image's bytes, taken only when a record asks for it (not on the run's path).
    std::string Sha256() const;
};

// Whether a run goes on to its first block (UpdateViewObserver::BeforeFirstBlock).
struct FirstBlockVerdict {
    enum class Kind { Go, Refused, Stopped };
    Kind Verdict = Kind::Go;
    std::wstring Refusal; // Refused: the box's text
};

// How a front end follows an update run: the message list, the progress bar and how the run ended. A
// front end that learns the ending elsewhere (the headless run's outcome) overrides only what it shows.
class UpdateViewObserver {
public:
    virtual ~UpdateViewObserver() = default;
    // A line was added at the end of the message list (replacing the last one when `replaced`).
    virtual void OnLineAdded(const std::wstring& line, bool replaced) = 0;
    virtual void OnProgressChanged(std::uint32_t position, std::uint32_t upper) = 0;
    // The run reached "Completed!"; its box follows.
    virtual void OnRunCompleted() {}
    // The receiver named a part number for which no firmware is built in; the view showed its box.
    virtual void OnRunRejected(const std::wstring& /*partNumber*/) {}
    // The run ended before its first block because its firmware cannot be used (a missing or damaged file,
    // or test images on a device that is not a pseudo-terminal); `reason` is the box's text, already shown.
    virtual void OnRunRefused(const std::wstring& /*reason*/) {}
    // The receiver's firmware is chosen and checked; the line speed is still the handshake's and no block
    // went out. An observer may hold the run here, and may take its time (on the run's thread): refused,
    // the view shows the text in a box and ends the run as for firmware it refuses (OnRunRefused);
    // stopped, it ends the run without a word, its owner having stopped it.
    virtual FirstBlockVerdict BeforeFirstBlock() { return {}; }
    // A sent block was not acknowledged within the stall time; the run has stopped and the message list
    // says so. `address` is the block's address as the address line showed it.
    virtual void OnRunStalled(std::uint32_t /*address*/, int /*seconds*/) {}
    // The device went away while connected; the run has stopped and the message list says so. `address`
    // is the block that was under way, if any. The frame stays connected until Stop.
    virtual void OnPortLost(int /*portNumber*/, std::optional<std::uint32_t> /*address*/) {}
};

class CUpdateView final : public ActiveView {
public:
    // The view keeps its own copy of the store (copies share the bytes).
    CUpdateView(CMainFrame& frame, MessageBoxService& boxes, const FirmwareStore& firmware);

    void SetObserver(UpdateViewObserver* observer) { Observer = observer; }
    // Whether the connected device is a pseudo-terminal, the only kind that test images may go to. By
    // default the open port is asked; tests put a check of their own in its place.
    void SetPseudoTerminalCheck(std::function<bool()> check) { PseudoTerminalCheck = std::move(check); }
    const FirmwareStore& GetFirmware() const { return Firmware; }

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
    // Adds the stall line, stops the run and tells the observer.
    void OnStalled() override;
    // Adds the lost-port line, stops the run and tells the observer.
    void OnPortLost(int portNumber) override;
    // Ends the run where it stands: no handshake, no stall watch, no completion wait. A late
    // acknowledgement then finds no image, and the next Update starts afresh.
    void StopRun();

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
    const RunRecord& GetRunRecord() const { return Record; }
    // The address of the next block.
    std::uint32_t GetAddress() const { return Address; }
    // While a transfer is under way (from its first block until it completes or stops): the address of
    // the block sent last, as the "Address: %X" line shows it. Empty otherwise.
    std::optional<std::uint32_t> GetBlockAddress() const { return BlockAddress; }

private:
    // "SX" with the five header values and one ",B%d" per data byte.
    static std::wstring BlockText(std::uint32_t previousHigh, std::uint32_t address, const std::uint8_t* data,
                                  int count);
    // Tells the observer that the run completed, then shows the "Completed!" box.
    void ShowCompleted();
    // Why the run may not use this firmware (the box's text), or the empty text when it may.
    std::wstring RefusalText(const StoredFirmware& first, const StoredFirmware* second) const;
    // Counts a block just sent into the run's record.
    void RecordBlock();

    CMainFrame& Frame;
    MessageBoxService& Boxes;
    UpdateViewObserver* Observer = nullptr;
    FirmwareStore Firmware;
    std::function<bool()> PseudoTerminalCheck;
    RunRecord Record;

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
    std::optional<std::uint32_t> BlockAddress;
    bool Pumping = false; // SendNextBlock's one-message pump is under way
};

} // namespace kv
