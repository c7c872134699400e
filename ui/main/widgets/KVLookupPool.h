// The threads that name lookups and the dialogs' checks run on. A lookup can hang for as long as the
// resolver's time-out; unlike Qt's global pool, this one is never waited for when the program ends, as
// nobody is left to read what those lookups find.
#pragma once

class QThreadPool;

// UI thread (made on first use, never destroyed).
QThreadPool* KVLookupPoolGet();
