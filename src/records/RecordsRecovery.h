// The recovery: finishes what a stopped station left half done on a records file, so that every unit that
// started has exactly one line in it, and its record is in the spool when its station posted records.
// A station ends a unit in one order: the record into the spool's temporary file, synced (when posting);
// appended to the records file, synced; the spool file renamed into place; the unit's intent removed
// (UnitIntent.h). Whatever a stop left, the recovery rolls it forward, for each intent no live station
// holds, oldest first:
//  - its record_id is in the records file's tail: a whole staged spool file is committed, else the spool
//    gets the file's line when it holds no copy (a server may see it twice: the record_id tells);
//  - else a whole staged spool file is appended to the records file, then committed;
//  - else the record kept in the intent (one the records file refused) is appended, and spooled;
//  - else an `interrupted` record made from the intent is appended, and spooled: "interrupted: the
//    station stopped unexpectedly; last trace of the unit at <time>".
// Then the intent is removed. A stop during the recovery leaves the intent, and the next recovery finds
// the record in the file: each record_id gets one line however often it runs. The tail is read backwards
// from the end, only back to a day before the earliest intent's start (a record's time is its unit's end).
#pragma once

#include <string>
#include <vector>

namespace kv {

class RecordsFile;

// Recovers the units of an open records file (nothing for a records file that is no regular file), then
// those of the other records files in its folder that have intents (a window writes a file a day: a stop
// on one day is recovered at the next day's start). One line per record it touched, for the operator:
// what it found and did, or why it could not (the intent then stays for the next recovery).
std::vector<std::string> RecoverUnits(RecordsFile& records);

} // namespace kv
