// Temporary: lets the tree link until the preference store and the HTTP stream are written.
#include "HttpClient.h"
#include "PreferenceStore.h"
namespace veskly {
PreferenceStore::~PreferenceStore() = default;
HttpStream::~HttpStream() = default;
}
