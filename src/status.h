// What a step of the run comes to: ok to go on, or the exit status that ends
// the run, which only the run's top turns into a message.
#pragma once

// Every status but ok, one row each: its name, the number the run ends with,
// and the message the run ends with (messages.cpp sets it between its
// stars). The numbers run from 1 without a gap; a status is added here, with
// its message, or not at all.
#define SEGRAKER_STATUSES(X)                                              \
  /* more criteria than the table holds */                                \
  X(args, 1, "Bad or missing command line argument")                      \
  /* the source cannot be opened */                                       \
  X(input, 2, "Unable to open input file")                                \
  /* the extract cannot be created */                                     \
  X(output, 3, "Unable to open output file")                              \
  /* a write of the extract failed */                                     \
  X(write, 4, "Problem writing to output file")                           \
  /* the source cannot be closed */                                       \
  X(closeinput, 5, "Problem closing input file")                          \
  /* the extract cannot be closed or put in place */                      \
  X(closeoutput, 6, "Problem closing output file")                        \
  X(nocriteria, 7, "No extraction criteria specified")                    \
  /* a read of the source failed, or an archive is damaged */             \
  X(read, 8, "Problem reading input file")                                \
  /* -c, and the source fails its CRC check */                            \
  X(crc, 9, "Source nodelist fails its CRC check")                        \
  /* the nodediff is not for the list it is applied to */                 \
  X(diffnotfollow, 10, "Nodediff does not follow the source nodelist")    \
  /* the nodediff is damaged */                                           \
  X(diffdamaged, 11, "Nodediff is damaged")                               \
  /* -c -v, and a line of the extract has an error */                     \
  X(checks, 12, "Extract fails the nodelist checks")

enum class Status : int {
  ok = 0,
  // The rest come from the table above, and nothing is added here.
#define SEGRAKER_STATUS(name, number, text) name = number,
  SEGRAKER_STATUSES(SEGRAKER_STATUS)
#undef SEGRAKER_STATUS
};
