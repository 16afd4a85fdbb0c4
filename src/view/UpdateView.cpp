/*
 * Runs a firmware update as a message list and a progress bar. OnFirmwareUpdate starts the
 * handshake. StartFirmware then chooses and checks the firmware for the part number last given to
 * SetPartNumber and sends the first block, and each later SendNextBlock reads the next block
 * through ReadBlock and sends it. A single-image run ends with "Completed!" when its image runs
 * out; a two-stage run (PXA271, then FPGA) marks completion pending and ends in OnUpdateFinished.
 * StopRun, OnStalled and OnPortLost end a run early by clearing Image, so a late SendNextBlock
 * does nothing.
 */
#include "view/UpdateView.h"

#include "frame/MainFrame.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "protocol/LinkLayout.h"
#include "update/SelectionTable.h"
#include "update/Sha256.h"
#include "update/SumsSignature.h"

namespace kv {

namespace {

// The opening line of the Update command and of a run whose firmware was empty ends with a blank; the
// closing line of a finished run does not.
constexpr const wchar_t* OpeningDashes = L"----------------------------------------- ";
constexpr const wchar_t* ClosingDashes = L"-----------------------------------------";

// Gathers the digits lowest first, then appends them in reverse: 305 collects 5, 0, 3 and appends
// "305". Ten slots hold the longest 32-bit value, and the do-while still writes "0" for zero.
void AppendDecimal(std::wstring& text, unsigned value) {
    wchar_t digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        text += digits[--n];
}

} // namespace

// The arguments go seconds first and address second, so the looked-up text must keep %d before %X.
std::wstring StalledText(std::uint32_t address, int seconds) {
    return FormatText(
        LocalText("kv::CoreTexts", "stalled: no answer from the receiver for %d s at block address %X")
            .c_str(),
        seconds, address);
}

// Empty when First is empty (no run, or a part with a problem); otherwise one digest over First
// and Second together, Second being empty for a single-image run.
std::string RunRecord::Sha256() const {
    return First.empty() ? std::string() : Sha256Hex({First, Second});
}

std::wstring PortLostText(int portNumber, std::optional<std::uint32_t> address) {
    if (!address)
        return FormatText(LocalText("kv::CoreTexts", "port lost: COM%d went away").c_str(), portNumber);
    return FormatText(LocalText("kv::CoreTexts", "port lost: COM%d went away at block address %X").c_str(),
                      portNumber, *address);
}

CUpdateView::CUpdateView(CMainFrame& frame, MessageBoxService& boxes, const FirmwareStore& firmware)
    : Frame(frame), Boxes(boxes), Firmware(firmware) {}

void CUpdateView::OnFirmwareUpdate() {
    AddLine(OpeningDashes);
    AddLine(FormatText(L"Your serial port is COM%d", Frame.GetSelectedPort()));
    AddLine(L"Begin update, please open the receiver again ...");
    Frame.SetLineSpeed(HandshakeBaud);
    Record = {};
    Record.HandshakeStarted = std::chrono::steady_clock::now();
    // Handshaking has no time limit: no block waits for an acknowledgement meanwhile.
    Frame.StopStallTimer();
    Frame.StartHandshakeTimer();
}

bool CUpdateView::OnUpdateFirmwareUpdate() const {
    return Frame.IsConnected();
}

void CUpdateView::StartFirmware() {
    Frame.StopHandshakeTimer();
    Frame.StopStallTimer();
    BlockAddress.reset();
    TwoStage = false;
    // The record is reset as in OnFirmwareUpdate, keeping only the time the handshake started.
    const auto handshakeStarted = Record.HandshakeStarted;
    Record = {};
    Record.HandshakeStarted = handshakeStarted;
    Record.Identified = std::chrono::steady_clock::now();
    const SelectionRow* row = FindSelectionRow(PartNumber);
    // An unknown part number ends the run before any firmware is looked at; the box, the trace and
    // the observer each name it.
    if (!row) {
        Boxes.Show(FormatText(L"Can't find the version of %ls, please comfirm again!", PartNumber.c_str()),
                   L"错误", BoxIcon::Error);
        if (TraceLog* trace = Frame.GetTrace())
            trace->Event("no firmware for " + WideToAnsi(PartNumber));
        if (Observer)
            Observer->OnRunRejected(PartNumber);
        return;
    }
    // The firmware is checked before the line speed changes or any block goes out.
    const StoredFirmware& first = row->Image ? Firmware.Image(*row->Image) : *Firmware.Find(Pxa271Type);
    const StoredFirmware* second = row->Image ? nullptr : Firmware.Find(FpgaType);
    Record.Image =
        row->Image ? std::string(first.Name) : std::string(Pxa271Type) + "+" + std::string(FpgaType);
    Record.Firmware = Firmware.RecordName();
    // Set before the check: a refused run's record names the images it refused, when they are whole.
    if (first.Problem.empty() && (!second || second->Problem.empty())) {
        Record.First = first.Bytes;
        Record.Second = second ? second->Bytes : std::span<const std::uint8_t>();
    }
    if (std::wstring refusal = RefusalText(first, second); !refusal.empty()) {
        StopRun(); // nor may a late acknowledgement go on with an earlier run
        Boxes.Show(refusal, L"", BoxIcon::Error);
        if (Observer)
            Observer->OnRunRefused(refusal);
        return;
    }
    // Without an observer the verdict is a default Go, so a Refused verdict always comes from an
    // observer, which is why Observer is used unchecked below.
    if (const FirstBlockVerdict held = Observer ? Observer->BeforeFirstBlock() : FirstBlockVerdict{};
        held.Verdict != FirstBlockVerdict::Kind::Go) {
        StopRun();
        if (held.Verdict == FirstBlockVerdict::Kind::Refused) {
            Boxes.Show(held.Refusal, L"", BoxIcon::Error);
            Observer->OnRunRefused(held.Refusal);
        }
        return;
    }
    Image = first.Bytes.data();
    ImageLength = static_cast<std::uint32_t>(first.Bytes.size());
    Record.TransferStarted = std::chrono::steady_clock::now();
    // When the row gives no block line speed, the line keeps the handshake's speed and the record
    // notes that speed.
    const std::optional<int> baud = row->BlockLineSpeed(Frame.GetFormat().AliasMatched());
    Record.Baud = static_cast<std::uint32_t>(baud.value_or(HandshakeBaud));
    if (baud)
        Frame.SetLineSpeed(*baud);
    if (!row->Image) {
        SecondImage = second->Bytes.data();
        // TotalLength, the sum of both images, bounds SentBytes and the progress bar; ImageLength
        // still holds the first image's length, from which ReadBlock later works out the second's.
        TotalLength = ImageLength + static_cast<std::uint32_t>(second->Bytes.size());
        TwoStage = true;
        SecondStageActive = false;
        SentBytes = 0;
    }
    // A new run starts from no segment, so that its first record always sets the SubId.
    Segment = 0;
    SetProgressRange(TwoStage ? TotalLength : ImageLength);
    AddLine(FormatText(L"Begin update %ls...", PartNumber.c_str()));
    if (PartNumber.compare(0, 2, L"41") == 0)
        AddLine(FormatText(L"P/N: %ls", PartNumber.c_str()));
    ReadPos = 0;
    SendFirstBlock();
}

// Returns the first refusal in a fixed order: a problem in either part (first before second), then
// a mismatch with the checksum list, then test images sent to anything but a pseudo-terminal. A
// null second, as in a single-image run, passes every check.
std::wstring CUpdateView::RefusalText(const StoredFirmware& first, const StoredFirmware* second) const {
    for (const StoredFirmware* part : {&first, second}) {
        if (part && !part->Problem.empty())
            return FormatText(
                LocalText("kv::CoreTexts", "The firmware cannot be used: %ls. Nothing was sent.").c_str(),
                AnsiToWide(part->Problem).c_str());
    }
    for (const StoredFirmware* part : {&first, second}) {
        std::string mismatch = part ? Firmware.CheckSums(*part) : std::string();
        if (mismatch.empty())
            continue;
        std::wstring text = FormatText(
            LocalText("kv::CoreTexts", "The firmware is not the released firmware: %ls. Nothing was sent.")
                .c_str(),
            AnsiToWide(mismatch).c_str());
        // A signed list's failed check is named in the operator's language too; the problem line stays as
        // it is, naming the files.
        if (const char* meaning = SignatureCheckMeaning(mismatch))
            text += L"\n" + LocalText("kv::CoreTexts", meaning);
        return text;
    }
    if (Firmware.Source() != FirmwareSource::TestImages)
        return {};
    const CSerialPort* port = Frame.GetSerialPort();
    // A check set by a test replaces the port's answer; with no port open, test images are
    // refused.
    if (PseudoTerminalCheck ? PseudoTerminalCheck() : port && port->IsPseudoTerminal())
        return {};
    return LocalText(
        "kv::CoreTexts",
        "This program carries test images, not firmware for a receiver, and sends them only to a "
        "simulated receiver (a pseudo-terminal). Nothing was sent. Give a folder of real firmware "
        "to update this receiver.");
}

void CUpdateView::RecordBlock() {
    ++Record.Blocks;
    // In a two-stage run the count spans both images; in a single-image run ReadPos also counts
    // each block's segment byte, as the progress bar does.
    Record.Bytes = TwoStage ? SentBytes : ReadPos;
}

// Returns the byte count of the next block, 0 once the image is used up. In a single-image run
// each block in the image is one segment byte followed by up to BlockDataSize data bytes; a
// segment byte that differs from the last changes the SubId and restarts Address at 0. A two-stage
// run has no segment bytes: the SubId follows the stage, and when the first image runs out the
// second takes its place within the same call.
int CUpdateView::ReadBlock(std::uint8_t* buffer) {
    if (TwoStage) {
        if (!SecondStageActive) {
            if (ReadPos < ImageLength) {
                Frame.SetCurrentSubId(Pxa271SubId);
            } else {
                Frame.SetCurrentSubId(FpgaSubId);
                SecondStageActive = true;
                Image = SecondImage;
                // With a first image of 1000 bytes and a second of 500, TotalLength is 1500 and
                // this leaves 500.
                ImageLength = TotalLength - ImageLength;
                ReadPos = 0;
                Address = 0;
            }
        }
        if (SecondStageActive && ReadPos >= ImageLength)
            return 0;
    } else if (ReadPos < ImageLength) {
        std::uint8_t segment = Image[ReadPos++];
        if (segment != Segment) {
            Frame.SetCurrentSubId(segment);
            Segment = segment;
            Address = 0;
        }
    }
    int count = 0;
    while (count < BlockDataSize && ReadPos < ImageLength)
        buffer[count++] = Image[ReadPos++];
    if (TwoStage)
        SentBytes += count;
    return count;
}

// The header is "SX, B0, B0" followed by the previous high byte, the address's high part and its
// low byte, each after ", B"; data bytes follow after ",B". Address 0x1234 with previousHigh 0x12
// gives "SX, B0, B0, B18, B18, B52" and then the data.
std::wstring CUpdateView::BlockText(std::uint32_t previousHigh, std::uint32_t address,
                                    const std::uint8_t* data, int count) {
    std::wstring text = L"SX, B0, B0, B";
    text.reserve(16 + 24 + 5 * BlockDataSize);
    AppendDecimal(text, previousHigh);
    text += L", B";
    AppendDecimal(text, address >> 8);
    text += L", B";
    AppendDecimal(text, address % 256);
    for (int i = 0; i < count; ++i) {
        text += L",B";
        AppendDecimal(text, data[i]);
    }
    return text;
}

// The first block always goes out at address 0 with a previous high byte of 0. An image with no
// data completes at once, with the opening dashes and the completion box.
void CUpdateView::SendFirstBlock() {
    std::uint8_t block[BlockDataSize];
    int count = ReadBlock(block);
    if (count > 0) {
        Address = 0;
        std::wstring text = BlockText(0, 0, block, count);
        AddLine(FormatText(L"Address: %X", Address));
        BlockAddress = Address;
        Address += count;
        Frame.SendCommand(text, 20);
        RecordBlock();
        Frame.StartStallTimer();
    } else {
        AddLine(L"Completed!");
        AddLine(OpeningDashes);
        ShowCompleted();
    }
    SetProgressPos(ReadPos);
}

void CUpdateView::SendNextBlock() {
    // An acknowledgement before any run was chosen has no image to read from.
    if (!TwoStage && Image == nullptr)
        return;
    // Taken before ReadBlock, which may reset Address to 0 on a new segment or stage, so the
    // header still carries the high byte from before the reset.
    std::uint32_t previousHigh = Address >> 8;
    std::uint8_t block[BlockDataSize];
    int count = ReadBlock(block);
    if (count > 0) {
        Frame.SendCommand(BlockText(previousHigh, Address, block, count), 0);
        RecordBlock();
        Frame.StartStallTimer();
        // The previous "Address" line is deleted and a new one added, which the observer sees as a
        // replacement of the last line.
        DeleteLine(LineCount() - 1);
        AddLine(FormatText(L"Address: %X", Address));
        BlockAddress = Address;
        Address += count;
        // Keep the window alive during a long transfer; never pump from inside a pump.
        if (!Pumping) {
            Pumping = true;
            // Whether a message was waiting does not matter: this only lets one through.
            static_cast<void>(Frame.GetLoop().PumpOneMessage());
            Pumping = false;
        }
    }
    // With nothing sent, no acknowledgement is awaited, so the stall watch stops.
    if (count == 0)
        Frame.StopStallTimer();
    if (!TwoStage) {
        if (count == 0) {
            BlockAddress.reset();
            AddLine(L"Completed!");
            AddLine(ClosingDashes);
            ShowCompleted();
        }
        SetProgressPos(ReadPos);
        return;
    }
    if (SentBytes > TotalLength)
        SentBytes = TotalLength;
    SetProgressPos(SentBytes);
    // A two-stage run is not complete when its last block goes out: completion stays pending until
    // OnUpdateFinished.
    if (count == 0) {
        AddLine(L"Updating Firmware! please wait.............");
        Frame.SetCompletionPending(true);
    }
}

void CUpdateView::OnUpdateFinished() {
    BlockAddress.reset();
    AddLine(L"Completed!");
    AddLine(ClosingDashes);
    // The reply routing shows the box.
    if (Observer)
        Observer->OnRunCompleted();
}

void CUpdateView::ShowCompleted() {
    if (Observer)
        Observer->OnRunCompleted();
    Frame.ShowCompletedBox();
}

void CUpdateView::OnStalled() {
    // Read before StopRun clears it; with no block under way the line shows 0.
    const std::uint32_t address = BlockAddress.value_or(0);
    StopRun();
    AddLine(StalledText(address, Frame.GetStallSeconds()));
    if (TraceLog* trace = Frame.GetTrace())
        trace->Event("stalled at block address " + WideToAnsi(FormatText(L"%X", address)));
    if (Observer)
        Observer->OnRunStalled(address, Frame.GetStallSeconds());
}

void CUpdateView::OnPortLost(int portNumber) {
    // Kept as an optional so the text and the observer can tell that no block was under way.
    const std::optional<std::uint32_t> address = BlockAddress;
    StopRun();
    AddLine(PortLostText(portNumber, address));
    if (Observer)
        Observer->OnPortLost(portNumber, address);
}

// Clearing Image and TwoStage makes the next SendNextBlock return at once. The message list and
// the run record are kept.
void CUpdateView::StopRun() {
    Frame.StopHandshakeTimer();
    Frame.StopStallTimer();
    Frame.SetCompletionPending(false);
    Image = nullptr;
    SecondImage = nullptr;
    TwoStage = false;
    SecondStageActive = false;
    BlockAddress.reset();
}

void CUpdateView::AddLine(const std::wstring& line) {
    Lines.push_back(line);
    // The flag set by DeleteLine applies to this one line only and is cleared before the observer
    // hears of it.
    bool replaced = LineReplaced;
    LineReplaced = false;
    if (Observer)
        Observer->OnLineAdded(line, replaced);
}

void CUpdateView::DeleteLine(int index) {
    if (index < 0 || index >= LineCount())
        return;
    Lines.erase(Lines.begin() + index);
    // True only when the deleted line was the last one, since after the erase its index equals the
    // new count; deleting any other line clears the flag.
    LineReplaced = index == LineCount();
}

void CUpdateView::SetProgressRange(std::uint32_t upper) {
    ProgressUpper = upper;
    if (Observer)
        Observer->OnProgressChanged(ProgressPos, ProgressUpper);
}

void CUpdateView::SetProgressPos(std::uint32_t position) {
    ProgressPos = position;
    if (Observer)
        Observer->OnProgressChanged(ProgressPos, ProgressUpper);
}

} // namespace kv
