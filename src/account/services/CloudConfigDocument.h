#pragma once

#include <QString>

#include "account/network/JsonReaders.h"

namespace veskly {

// The account configuration document of a decrypted copy. Throws std::invalid_argument for text
// that is not a JSON object (or nests deeper than any document does).
Json cloudConfigDocument(const QString& plainText);

// The document's top-level keys as logs show them: "[cloud, app.reader]".
QString cloudConfigSections(const Json& document);

} // namespace veskly
