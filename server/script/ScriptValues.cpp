// The string helpers, and ServerScriptEnv's conversions between script values
// and ky::Json.
#include "server/script/ScriptValues.h"

#include <limits>
#include <unordered_map>
#include <vector>

#include "ky/JsonData.h"
#include "ky/Log.h"
#include "server/script/ServerScriptEnv.h"

std::string scriptUtf8(v8::Isolate* isolate, v8::Local<v8::String> text)
{
    if (text.IsEmpty())
        return {};
    const int length = text->Length();
    std::string out;
    // Most texts (names, keys, numbers) are ASCII, held one byte a character:
    // those bytes are their UTF-8 already, and copying them is far cheaper
    // than the engine's UTF-8 writer.
    if (text->IsOneByte()) {
        out.resize(size_t(length));
        if (length > 0)
            text->WriteOneByte(isolate, reinterpret_cast<uint8_t*>(out.data()), 0, length,
                               v8::String::NO_NULL_TERMINATION);
        bool ascii = true;
        for (char c : out)
            ascii &= static_cast<unsigned char>(c) < 0x80;
        if (ascii)
            return out;
    }
    // Three bytes at most for each UTF-16 unit; very long texts are measured
    // first instead of over-allocated.
    const size_t capacity = length < (1 << 20) ? size_t(length) * 3 : size_t(text->Utf8Length(isolate));
    out.resize(capacity);
    const int written = capacity == 0 ? 0
                                      : text->WriteUtf8(isolate, out.data(), int(capacity), nullptr,
                                                        v8::String::NO_NULL_TERMINATION |
                                                            v8::String::REPLACE_INVALID_UTF8);
    out.resize(size_t(written));
    return out;
}

std::string scriptString(v8::Isolate* isolate, v8::Local<v8::Value> value)
{
    if (value.IsEmpty())
        return {};
    if (value->IsString())
        return scriptUtf8(isolate, value.As<v8::String>());
    if (value->IsSymbol()) {
        v8::Local<v8::Value> description = value.As<v8::Symbol>()->Description(isolate);
        return "Symbol(" + (description->IsString() ? scriptUtf8(isolate, description.As<v8::String>()) : "") + ")";
    }
    v8::TryCatch tryCatch(isolate);
    v8::Local<v8::String> text;
    if (!value->ToString(isolate->GetCurrentContext()).ToLocal(&text))
        return {};
    return scriptUtf8(isolate, text);
}

bool makeScriptString(v8::Isolate* isolate, std::string_view utf8, v8::Local<v8::String>& out)
{
    if (utf8.size() > size_t(v8::String::kMaxLength))
        return false;
    return v8::String::NewFromUtf8(isolate, utf8.data(), v8::NewStringType::kNormal, int(utf8.size())).ToLocal(&out);
}

namespace {

// An array longer than this is not converted: a script can make a sparse
// array of four billion holes in one statement, and its Json would not fit.
constexpr uint32_t kMaxConvertedLength = 1u << 22;

std::string_view beforeNul(std::string_view text)
{
    const size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

class ToJson {
public:
    ToJson(v8::Isolate* isolate, v8::Local<v8::Context> context) : isolate(isolate), context(context) {}

    ky::Json convert(v8::Local<v8::Value> v, int depth)
    {
        if (v->IsBoolean())
            return ky::Json(v->IsTrue());
        if (v->IsNumber())
            return ky::Json(v.As<v8::Number>()->Value());
        if (v->IsString()) {
            const std::string text = scriptUtf8(isolate, v.As<v8::String>());
            return ky::Json(ky::StringRange(beforeNul(text)));
        }
        if (!v->IsObject())
            return ky::Json();
        v8::Local<v8::Object> object = v.As<v8::Object>();
        if (depth >= ServerScriptEnv::kMaxConversionDepth)
            return refuse("the value nests deeper than 256 levels");
        for (v8::Local<v8::Object>& outer : path)
            if (outer == object)
                return refuse("the value contains itself");
        path.push_back(object);
        ky::Json out = v->IsArray() ? array(object.As<v8::Array>(), depth) : members(object, depth);
        path.pop_back();
        return out;
    }

    bool pending = false;  // a property read threw: its exception waits for the caller

private:
    ky::Json refuse(const char* why)
    {
        if (!reported)
            KY_LOG(Error) << "jsonFromValue: " << why << "; that part converts to null";
        reported = true;
        return ky::Json();
    }

    ky::Json array(v8::Local<v8::Array> a, int depth)
    {
        const uint32_t length = a->Length();
        if (length > kMaxConvertedLength)
            return refuse("an array is longer than 4194304 elements");
        ky::Json out = ky::Json::makeArray(length);
        for (uint32_t i = 0; i < length && !pending; ++i) {
            v8::Local<v8::Value> element;
            if (!a->Get(context, i).ToLocal(&element)) {
                pending = true;
                break;
            }
            ky::Json converted = convert(element, depth + 1);
            if (!converted.isNull())
                out.set(i, converted);
        }
        return out;
    }

    ky::Json members(v8::Local<v8::Object> object, int depth)
    {
        ky::Json out = ky::Json::makeObject();
        v8::Local<v8::Array> keys;
        // The names a for-in loop visits: enumerable, string-keyed, inherited too.
        if (!object
                 ->GetPropertyNames(context, v8::KeyCollectionMode::kIncludePrototypes,
                                    static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                    v8::IndexFilter::kIncludeIndices, v8::KeyConversionMode::kConvertToString)
                 .ToLocal(&keys)) {
            pending = true;
            return out;
        }
        auto* data = static_cast<ky::JsonObjectData*>(out.data());
        const uint32_t count = keys->Length();
        data->reserve(count);
        for (uint32_t i = 0; i < count && !pending; ++i) {
            v8::Local<v8::Value> key, value;
            if (!keys->Get(context, i).ToLocal(&key) || !object->Get(context, key).ToLocal(&value)) {
                pending = true;
                break;
            }
            ky::Json converted = convert(value, depth + 1);
            if (!converted.isNull())  // as ky::Json::set: a null member is absent
                data->put(scriptString(isolate, key), converted);
        }
        return out;
    }

    v8::Isolate* isolate;
    v8::Local<v8::Context> context;
    std::vector<v8::Local<v8::Object>> path;  // the objects being converted, outermost first
    bool reported = false;
};

class FromJson {
public:
    FromJson(v8::Isolate* isolate, v8::Local<v8::Context> context) : isolate(isolate), context(context) {}

    v8::Local<v8::Value> convert(const ky::Json& value, int depth)
    {
        switch (value.type()) {
        case ky::Json::TYPE_Null:
            return v8::Null(isolate);
        case ky::Json::TYPE_Boolean:
            return v8::Boolean::New(isolate, value.toBool());
        case ky::Json::TYPE_Number:
            return v8::Number::New(isolate, value.toNumber());
        case ky::Json::TYPE_String:
        case ky::Json::TYPE_Array:
        case ky::Json::TYPE_Object:
            break;
        default:
            return {};
        }
        // A payload met before is the script value made for it then, which
        // also carries a value that contains itself. A payload held once (by
        // its parent alone) can be met only once, and is not remembered.
        const ky::JsonData* payload = value.data();
        const bool shared = payload->useCount() > 1;
        if (shared)
            if (auto it = seen.find(payload); it != seen.end())
                return it->second;
        if (value.type() == ky::Json::TYPE_String) {
            v8::Local<v8::String> text;
            if (!makeScriptString(isolate, beforeNul(static_cast<const ky::JsonStringData*>(payload)->text()), text))
                return refuse("a string is longer than the engine's limit");
            if (shared)
                seen.emplace(payload, text);
            return text;
        }
        if (depth >= ServerScriptEnv::kMaxConversionDepth)
            return refuse("the value nests deeper than 256 levels");
        if (value.type() == ky::Json::TYPE_Array) {
            const auto& elements = static_cast<const ky::JsonArrayData*>(payload)->elements;
            if (elements.size() > kMaxConvertedLength)
                return refuse("an array is longer than 4194304 elements");
            if (!shared) {
                // Held once, so it cannot contain itself: made whole from its
                // converted elements, which is far cheaper than element by element.
                std::vector<v8::Local<v8::Value>> values;
                values.reserve(elements.size());
                for (const ky::Json& e : elements) {
                    v8::Local<v8::Value> v = convert(e, depth + 1);
                    values.push_back(v.IsEmpty() ? v8::Local<v8::Value>(v8::Null(isolate)) : v);
                }
                return v8::Array::New(isolate, values.data(), values.size());
            }
            v8::Local<v8::Array> out = v8::Array::New(isolate, int(elements.size()));
            seen.emplace(payload, out);
            for (uint32_t i = 0; i < elements.size() && !failed; ++i)
                put(out->CreateDataProperty(context, i, convert(elements[i], depth + 1)));
            return out;
        }
        const auto& members = static_cast<const ky::JsonObjectData*>(payload)->members();
        if (!shared) {
            // As for arrays: made whole, with Object.prototype and one own data
            // property per member (the keys are unique).
            std::vector<v8::Local<v8::Name>> names;
            std::vector<v8::Local<v8::Value>> values;
            names.reserve(members.size());
            values.reserve(members.size());
            for (const ky::Json::Member& member : members) {
                v8::Local<v8::String> key;
                if (!keyFor(member.first, key))
                    break;
                v8::Local<v8::Value> v = convert(member.second, depth + 1);
                names.push_back(key);
                values.push_back(v.IsEmpty() ? v8::Local<v8::Value>(v8::Null(isolate)) : v);
            }
            return v8::Object::New(isolate, objectPrototype(), names.data(), values.data(), names.size());
        }
        v8::Local<v8::Object> out = v8::Object::New(isolate);
        seen.emplace(payload, out);
        for (const ky::Json::Member& member : members) {
            v8::Local<v8::String> key;
            if (failed || !keyFor(member.first, key))
                break;
            // Own data properties, as JSON.parse makes them: a key "__proto__"
            // or a setter on Object.prototype cannot reach past the new object.
            put(out->CreateDataProperty(context, key, convert(member.second, depth + 1)));
        }
        return out;
    }

private:
    v8::Local<v8::Value> refuse(const char* why)
    {
        if (!reported)
            KY_LOG(Error) << "valueFromJson: " << why << "; that part converts to null";
        reported = true;
        return v8::Null(isolate);
    }

    v8::Local<v8::Value> objectPrototype()
    {
        if (prototype.IsEmpty())
            prototype = v8::Object::New(isolate)->GetPrototype();
        return prototype;
    }

    // Keys repeat across a configuration's records: each is made once per
    // conversion, interned, so the engine's shape lookups compare pointers.
    bool keyFor(const std::string& text, v8::Local<v8::String>& out)
    {
        if (auto it = keys.find(text); it != keys.end()) {
            out = it->second;
            return true;
        }
        if (text.size() > size_t(v8::String::kMaxLength) ||
            !v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kInternalized, int(text.size()))
                 .ToLocal(&out))
            return false;
        keys.emplace(text, out);
        return true;
    }

    void put(v8::Maybe<bool> done)
    {
        if (!done.FromMaybe(false))
            failed = true;
    }

    v8::Isolate* isolate;
    v8::Local<v8::Context> context;
    std::unordered_map<const ky::JsonData*, v8::Local<v8::Value>> seen;
    std::unordered_map<std::string_view, v8::Local<v8::String>> keys;  // views into the converted value's keys
    v8::Local<v8::Value> prototype;  // the calling context's Object.prototype
    bool reported = false;
    bool failed = false;
};

}  // namespace

ky::Json ServerScriptEnv::jsonFromValue(v8::Local<v8::Value> value)
{
    if (value.IsEmpty())
        return ky::Json();
    ToJson converter(isolate, isolate->GetCurrentContext());
    return converter.convert(value, 0);
}

v8::Local<v8::Value> ServerScriptEnv::valueFromJson(const ky::Json& value)
{
    v8::EscapableHandleScope handles(isolate);
    FromJson converter(isolate, isolate->GetCurrentContext());
    v8::Local<v8::Value> out = converter.convert(value, 0);
    return out.IsEmpty() ? out : handles.Escape(out);
}
