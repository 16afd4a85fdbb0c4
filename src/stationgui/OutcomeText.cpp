/*
 * Turns an ended unit's outcome and its values into a tile's label and a reason sentence in the
 * window's language. Reason picks the sentence by outcome: open failures go to OpenReason,
 * refusals go to RefusalReason, and losses after writing began get the block address reached
 * added. Words that come from outside, such as a line's refusal, pass through Printable. A
 * firmware file's problem is translated through FileProblems, or kept in English when
 * FromTemplates gives no text for it.
 */
#include "stationgui/OutcomeText.h"

#include "stationgui/TemplateText.h"

#include <QCoreApplication>

namespace kv {

namespace {

// What the check of a firmware file finds wrong with it (FirmwareFile.cpp), in the window's language.
constexpr const char* FileProblems[] = {
    QT_TRANSLATE_NOOP("kv::Outcomes", "the file is missing"),
    QT_TRANSLATE_NOOP("kv::Outcomes", "cannot be read: %1"),
    QT_TRANSLATE_NOOP("kv::Outcomes", "not a regular file"),
    QT_TRANSLATE_NOOP("kv::Outcomes", "length %1 bytes, expected %2"),
    QT_TRANSLATE_NOOP("kv::Outcomes", "shorter than it was"),
    QT_TRANSLATE_NOOP(
        "kv::Outcomes",
        "record %1 (byte %2) has segment byte %3, expected %4 (%5 records of 25, then %6 of 24)"),
};

// Text from outside as a tile shows it: every control character as a space.
QString Printable(const std::string& text) {
    // Works on UTF-16 units, and a control or format character becomes one space each, so
    // "no\nunit" shows as "no unit".
    QString shown = QString::fromStdString(text);
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    return shown;
}

} // namespace

// A refusal by the line, or a line that did not answer, replaces the outcome's own label. Every
// other case shows the label FactsOf gives, translated in the kv::Outcomes context.
QString OutcomeText::Label(RunOutcome outcome, Refusal refused) {
    if (refused == Refusal::LineRefused)
        return tr("Refused by the line");
    if (refused == Refusal::LineSilent)
        return tr("Line not answering");
    return QCoreApplication::translate("kv::Outcomes", FactsOf(outcome).Label);
}

QString OutcomeText::OpenReason(RunOutcome outcome, const OutcomeValues& values) {
    // Only Busy names a holder. An empty Holder gives the generic sentence, while Holder "minicom"
    // with pid 4321 gives "in use by minicom (process 4321)". Every other outcome is explained by
    // its OpenError, and any error not listed takes the default sentence.
    if (outcome == RunOutcome::Busy)
        return values.Holder.empty() ? tr("The port is in use by another program.")
                                     : tr("The port is in use by %1 (process %2).")
                                           .arg(QString::fromStdString(values.Holder))
                                           .arg(values.HolderPid);
    switch (values.OpenError) {
    case ComOpenError::Absent:
        return tr("The device is not there.");
    case ComOpenError::Permission:
        return tr("No permission to open the port: add the user to the dialout group and log in again.");
    case ComOpenError::NotSerial:
        return tr("The device is not a serial port.");
    default:
        return tr("The port cannot be opened.");
    }
}

QString OutcomeText::RefusalReason(const OutcomeValues& values) {
    const QString file = QString::fromStdString(values.File);
    switch (values.Refused) {
    case Refusal::Unusable:
        // The two-argument arg fills %1 and %2 in one pass, so a '%' in the file path or the
        // problem is not read again as a marker.
        return tr("The firmware file %1 cannot be used: %2. Nothing was sent.")
            .arg(file, FromTemplates("kv::Outcomes", FileProblems, values.Problem)
                           .value_or(QString::fromStdString(values.Problem)));
    case Refusal::LineRefused:
        // The line's words as it gave them, but never a control character that would break the tile.
        return values.Problem.empty()
                   ? tr("The line refused this unit. Nothing was sent.")
                   : tr("The line refused this unit: %1. Nothing was sent.").arg(Printable(values.Problem));
    case Refusal::LineSilent:
        return tr("The line did not answer whether this unit may be written (%1). Nothing was sent.")
            .arg(Printable(values.Problem));
    // An empty ExpectedSha256 means the file is not listed at all. Otherwise the list holds
    // another hash for it, and both hashes are named.
    case Refusal::NotReleased:
        return values.ExpectedSha256.empty()
                   ? tr("%1 is not in the list of released firmware. Its SHA-256: %2. Nothing was sent.")
                         .arg(file, QString::fromStdString(values.ActualSha256))
                   : tr("%1 is not the released firmware. Its SHA-256: %2; the list says %3. Nothing was "
                        "sent.")
                         .arg(file, QString::fromStdString(values.ActualSha256),
                              QString::fromStdString(values.ExpectedSha256));
    // Every Refusal value not listed above takes the test-image sentence.
    default:
        return tr(
            "This program carries test images, which go only to a simulated receiver. Nothing was sent.");
    }
}

QString OutcomeText::Reason(const UnitStatus& unit) {
    const OutcomeValues& values = unit.Values;
    // The address is optional and is shown in uppercase hex, for example 0x1f40 as "1F40". With no
    // address the string is empty, and reached adds nothing.
    const QString address = values.Address ? QString::number(*values.Address, 16).toUpper() : QString();
    const auto reached = [&](const QString& text) {
        return address.isEmpty() ? text
                                 : text + QLatin1Char(' ') + tr("Block address reached: %1.").arg(address);
    };
    // An outcome not yet set counts as Completed and gives an empty reason. So the cases below,
    // which dereference Outcome, run only when it is set.
    switch (unit.Outcome.value_or(RunOutcome::Completed)) {
    case RunOutcome::Completed:
        return QString();
    case RunOutcome::NoFirmware:
        return tr("No firmware for part number %1.").arg(QString::fromStdString(unit.PartNumber));
    case RunOutcome::CannotOpen:
    case RunOutcome::Busy:
        return OpenReason(*unit.Outcome, values);
    case RunOutcome::Timeout:
        // An unset time-out shows as 0 s.
        return reached(tr("No outcome within %1 s.").arg(values.TimeoutSeconds.value_or(0)));
    case RunOutcome::PortLost:
        return reached(tr("The adapter went away."));
    case RunOutcome::Stalled:
        return reached(tr("No answer from the receiver for %1 s.").arg(values.StallSeconds));
    case RunOutcome::Refused:
        return RefusalReason(values);
    case RunOutcome::Interrupted:
        // Interrupted names the address in its own sentence, so it does not use reached.
        return address.isEmpty()
                   ? tr("Interrupted before any block was sent.")
                   : tr("Interrupted at block address %1: the receiver holds a partial image.").arg(address);
    }
    // Reached only by an outcome value outside the cases listed.
    return QString();
}

} // namespace kv
