#pragma once
// Start and end of the producer's logging and persisted settings, for the library's
// initialisation and close. Start creates GLogger, then HLogger, then the process-wide
// PersistentSettings; Stop deletes them in the same order (the settings write
// "persist.json"). Neither throws. Call Stop only after every device is closed.

namespace GenTL {

void StartProducerLogging();
void StopProducerLogging();

}  // namespace GenTL
