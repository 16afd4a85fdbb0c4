/*
 * Lets the window show the engine's English notices in the user's language. Each wording is listed
 * with %1 and %2 where the varying parts go. QT_TRANSLATE_NOOP marks each entry so that Qt's
 * translation tools collect it under the kv::Notices context, while the array itself keeps the
 * English text. NoticeText looks up an incoming line through FromTemplates, and NoticeTemplates
 * hands out the same list. Singular and plural sentences, such as held record and held records,
 * are separate entries, so each wording is found as written.
 */
#include "stationgui/NoticeText.h"

#include "stationgui/TemplateText.h"

#include <QtGlobal>

namespace kv {

namespace {

// As the engine (Station.cpp), its device watch, the scanner's input, the window's driver, a reload
// (StationReload.cpp) and the live events (EventsOutput.cpp) word them.
constexpr const char* Templates[] = {
    QT_TRANSLATE_NOOP("kv::Notices", "%1 is the scanner (%2); not a unit"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1 is the device of %2 (%3), which is already a unit"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1 is the device of %2 (%3), which already waits"),
    QT_TRANSLATE_NOOP("kv::Notices",
                      "cannot write the intent of the unit on %1 in %2: %3; should the station "
                      "stop unexpectedly, this unit gets no record"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1 waited and is not updated: the station is stopping"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot append to the records file %1: %2; the record of %3 is held and "
                                     "appended once the file takes records; new units wait"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot remove the intent %1: %2; a recovery finds the record in the "
                                     "records file"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot keep the record of %1 in its intent %2: %3"),
    QT_TRANSLATE_NOOP("kv::Notices", "the records file %1 takes records again: %2 held record appended"),
    QT_TRANSLATE_NOOP("kv::Notices", "the records file %1 takes records again: %2 held records appended"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot write the metrics file %1: %2"),
    QT_TRANSLATE_NOOP("kv::Notices", "waiting for %1 to appear"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1 appeared; watching it"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1 is not a serial port; skipped"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot watch %1 nor a folder above it any more: %2"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot watch %1: %2"),
    QT_TRANSLATE_NOOP("kv::Notices", "standard input ended; no more scans are read"),
    QT_TRANSLATE_NOOP("kv::Notices", "cannot read scans from standard input: %1"),
    QT_TRANSLATE_NOOP("kv::Notices", "the scanner %1 went away; no more scans are read"),
    QT_TRANSLATE_NOOP("kv::Notices", "the scanner %1 went away (%2); no more scans are read"),
    QT_TRANSLATE_NOOP("kv::Notices", "the events reader went away (%1): no more events are written"),
    QT_TRANSLATE_NOOP("kv::Notices",
                      "the events reader has taken nothing for 2 s (%1): no more events are written"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1 (%2): no more events are written"),
    QT_TRANSLATE_NOOP("kv::Notices",
                      "reload refused: the station goes on with the configuration and the release it had"),
    QT_TRANSLATE_NOOP("kv::Notices", "reload refused: the station goes on with the release it had"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1: %2 changed; it takes effect at the next start"),
    QT_TRANSLATE_NOOP("kv::Notices", "%1: %2 changed; they take effect at the next start"),
    QT_TRANSLATE_NOOP("kv::Notices",
                      "reloaded: units that start from now use the release read now (checksum "
                      "list SHA-256 %1) and the options of %2; units under way finish on theirs"),
    QT_TRANSLATE_NOOP("kv::Notices", "reloaded: units that start from now use the release read now (checksum "
                                     "list SHA-256 %1); units under way finish on theirs"),
    QT_TRANSLATE_NOOP("kv::Notices",
                      "reloaded: units that start from now use the release read now (no "
                      "checksum list) and the options of %1; units under way finish on theirs"),
    QT_TRANSLATE_NOOP("kv::Notices", "reloaded: units that start from now use the release read now (no "
                                     "checksum list); units under way finish on theirs"),
};

} // namespace

// The line arrives whole, with its parts already filled in, exactly as the engine wrote it. When
// FromTemplates gives no value, the English text comes back unchanged as a QString, so an unknown
// notice is still shown, just untranslated.
QString NoticeText(const std::string& english) {
    return FromTemplates("kv::Notices", Templates, english).value_or(QString::fromStdString(english));
}

// Returns a view of the same static array the lookup uses, not a copy. Its length is fixed at
// compile time, and its pointers refer to string literals that live as long as the program.
std::span<const char* const> NoticeTemplates() {
    return Templates;
}

} // namespace kv
