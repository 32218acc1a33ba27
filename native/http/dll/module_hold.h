// The reference http.dll holds on itself while a server runs, so that a caller's FreeLibrary cannot unmap
// code that its loops still run. A successful run takes it; stopping the server lets it go.
#pragma once

namespace Http::Dll {

// Takes the reference unless it is held already.
void HoldModule();

// Hands the held reference, if any, to a thread of its own that lets it go once the calling thread has left
// the library's code: the last reference may be the one held, and the module must not be unmapped under the
// export that is still returning. Called as the very last step of an export, with nothing after it.
void ReleaseModule();

}  // namespace Http::Dll
