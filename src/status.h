// What a step of the run comes to: ok to go on, or the exit status that ends
// the run, which only the run's top turns into a message.
#pragma once

enum class Status : int {
  ok = 0,
  args = 1,         // more criteria than the table holds
  input = 2,        // the source cannot be opened
  output = 3,       // the extract cannot be created
  write = 4,        // a write of the extract failed
  closeinput = 5,   // the source cannot be closed
  closeoutput = 6,  // the extract cannot be closed or put in place
  nocriteria = 7,
  read = 8,         // a read of the source failed, or an archive is damaged
  crc = 9,          // -c, and the source fails its CRC check
  diffnotfollow = 10,  // the nodediff is not for the list it is applied to
  diffdamaged = 11,    // the nodediff is damaged
};
