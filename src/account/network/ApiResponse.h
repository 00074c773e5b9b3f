#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "account/network/JsonReaders.h"

namespace veskly {

// One answer envelope of the account server: {"code", "msg", "data"}; 600 is success.
template <typename T> struct ApiResponse {
    static constexpr int successCode = 600;

    int code = -1;
    QString msg;
    std::optional<T> data;

    bool isSuccess() const { return code == successCode; }

    // "success" may be present in the answer and is ignored.
    static ApiResponse fromJson(const Json& object, const std::function<T(const Json&)>& convert)
    {
        ApiResponse response;
        response.code = int(jsonInt(jsonField(object, "code"), -1));
        response.msg = jsonString(jsonField(object, "msg"));
        const Json& data = jsonField(object, "data");
        if (!data.is_null())
            response.data = convert(data);
        return response;
    }
};

} // namespace veskly
