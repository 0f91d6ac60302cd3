// OrdersSpec: a unit spec's "orders" sub-spec, naming which order handler
// the sim gives the unit; and orderTypeMaskFromJson, the reader of a unit's
// "command_caps".
#pragma once

#include <cstdint>
#include <string_view>

#include "trelproto/codec/EnumTable.h"

namespace ky {
class Json;
}

// The sim's DefaultOrderHandler, FactoryOrderHandler and InertOrderHandler.
enum class OrderHandlerType : int32_t { Default = 0, Factory = 1, Inert = 2 };

template <> struct trelproto::EnumTable<OrderHandlerType> {
    static constexpr OrderHandlerType last = OrderHandlerType::Inert;
    static constexpr std::string_view names[] = {"default", "factory", "inert"};
    static constexpr std::string_view unknownText = "orderHandlerTypeFromString encountered unknown value: [";
};

struct OrdersSpec {
    OrderHandlerType handler_type = OrderHandlerType::Default;

    // Throws std::runtime_error for anything but an object.
    static void parse(OrdersSpec& spec, const ky::Json& json);
};

// ORs bit (kind mod 32) of every OrderKind an array names into `mask`; bad
// elements are logged at ERROR and skipped; a non-array changes nothing.
void orderTypeMaskFromJson(const ky::Json& json, uint32_t& mask);
