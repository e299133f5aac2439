#pragma once

#include "services/Types.hpp"

#include <cstdint>
#include <variant>

namespace services {

// A field that the store fills with its own time of the write.
struct ServerTimestamp {
    friend bool operator==(ServerTimestamp, ServerTimestamp) { return true; }
};

using FieldValue = std::variant<std::string, std::int64_t, double, bool, ServerTimestamp>;
using DocumentFields = std::map<std::string, FieldValue>;

core::Json toJson(const DocumentFields& fields);

// The hosted backend suite's document store. The local store sends each
// write to the backend's "DOCUMENT_STORE_URL" as
// PUT <url>/<collection>/<document id> with {"fields": {...}} (a server
// timestamp travels as {".sv": "timestamp"}); completions come on the
// store's own thread.
class DocumentStore {
public:
    virtual ~DocumentStore() = default;

    static std::shared_ptr<DocumentStore> shared();
    static void setShared(std::shared_ptr<DocumentStore> service);

    // Sets the whole document (fields not given are not kept). The completion
    // gets nothing on success, else the error. A collection or document id
    // that is empty, "." or "..", or holds "/", fails without a request.
    virtual void setData(const std::string& collection, const std::string& documentID,
                         const DocumentFields& fields,
                         std::function<void(const std::optional<ServiceError>& error)> completion) = 0;
};

std::shared_ptr<DocumentStore> makeLocalDocumentStore();

} // namespace services
