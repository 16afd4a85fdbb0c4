// The recovery: finishes what a stopped station left half done on a records file, so that every unit that
// started has exactly one line in it, and its record is in the spool when its station posted records.
// A station ends a unit in one order: the record into the spool's temporary file, synced (when posting);
// appended to the records file, synced; the spool file renamed into place; the unit's intent removed
// (UnitIntent.h). Whatever a stop or a power cut left, the recovery rolls it forward, for each intent no
// live station holds, oldest first:
//  - its record_id is in the records file's tail, or in a file a rotation made of it since the unit
//    started (RotatedRecords.h): a whole staged spool file is committed, else the spool gets the line
//    found when it holds no copy (a server may see it twice: the record_id tells). It is never written
//    again;
//  - else a whole staged spool file is appended to the records file, then committed;
//  - else the record kept in the intent (one the records file refused) is appended, and spooled;
//  - else an `interrupted` record made from the intent is appended, and spooled: "interrupted: the
//    station stopped unexpectedly; last trace of the unit at <time>".
// Then the intent is removed. A stop during the recovery, or a spool that cannot take the record, leaves
// the intent, and the next recovery finds the record in the file: each record_id gets one line however
// often it runs. The spool is the recovering station's or push's (the folder may have moved since the
// stop); the intent's spool names the folder where its station may have staged the record, and where its
// record goes when the one recovering posts none. The records file's last line, cut short by a stop or a
// power cut, is repaired first (RecordsFile::RepairTail). The tail is read backwards from the end, only
// back to a day before the earliest intent's start (a record's time is its unit's end).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv {

class RecordsFile;

// Recovers the units of an open records file (nothing for a records file that is no regular file), then
// those of the other records files in its folder that have intents (a window writes a file a day: a stop
// on one day is recovered at the next day's start). `spool` is the spool folder of the one recovering
// (empty when it posts no records). One line per record it touched, for the operator: what it found and
// did, or why it could not (the intent then stays for the next recovery).
std::vector<std::string> RecoverUnits(RecordsFile& records, const std::filesystem::path& spool);

} // namespace kv
