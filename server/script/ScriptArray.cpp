/*
 * Carries script reads, writes and calls on an array object over to native records and back. The
 * constructor prepares templates and a private context; createObject then adds the functions and
 * makes the one instance, so a derived array's accessors must be on the templates before that.
 * Handlers receive the array as a V8 External, check limits and permissions here, and leave
 * storage to the virtual methods that ScriptArray implements. Each element object holds its
 * record's address in an internal field, which linkOf reads and unlink clears.
 */
#include "server/script/ScriptArray.h"

#include <stdexcept>

#include "ky/Log.h"

struct ScriptArrayBase::Callbacks {
    // V8 calls back through plain function pointers, so the array travels as the External built
    // from `this`. It was stored as a ScriptArrayBase pointer and must be cast back to exactly
    // that type.
    static ScriptArrayBase& of(v8::Local<v8::Value> data)
    {
        return *static_cast<ScriptArrayBase*>(data.As<v8::External>()->Value());
    }

    static void indexedGet(uint32_t index, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ScriptArrayBase& array = of(info.Data());
        if (index >= array.length())
            return;  // the array object's own elements answer
        // An empty handle is answered with an explicit undefined. Setting no return value would
        // let the lookup fall through to the plain element that indexedSet leaves behind.
        v8::Local<v8::Value> object = array.objectAt(index);
        if (object.IsEmpty())
            info.GetReturnValue().SetUndefined();
        else
            info.GetReturnValue().Set(object);
    }

    // Never consumes the write: the engine stores the value as a plain
    // element too, hidden below "length" behind the element object.
    static void indexedSet(uint32_t index, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        ScriptArrayBase& array = of(info.Data());
        // A write at or past the length does not grow the array. With length 3, writing index 3
        // leaves the length at 3 and makes just the engine's plain element.
        if (index < array.length() && !array.isReadOnly())
            array.assignAt(index, value);
    }

    static void lengthGet(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        info.GetReturnValue().Set(of(info.Data()).length());
    }

    static void lengthSet(v8::Local<v8::String>, v8::Local<v8::Value> value, const v8::PropertyCallbackInfo<void>& info)
    {
        ScriptArrayBase& array = of(info.Data());
        if (!array.isResizable() || array.isReadOnly())
            return;
        uint32_t n;
        // A value whose conversion throws leaves the array as it is and the
        // exception with the script.
        if (!value->Uint32Value(info.GetIsolate()->GetCurrentContext()).To(&n))
            return;
        // The conversion wraps modulo 2^32: -1 arrives as 4294967295, which ScriptArray's resize
        // refuses through lengthAllowed.
        array.resize(n);
    }

    static void functionGet(v8::Local<v8::String>, const v8::PropertyCallbackInfo<v8::Value>& info)
    {
        v8::Local<v8::Array> pair = info.Data().As<v8::Array>();
        v8::Local<v8::Value> fn;
        if (pair->Get(info.GetIsolate()->GetCurrentContext(), 0).ToLocal(&fn))
            info.GetReturnValue().Set(fn);
    }

    static void push(const v8::FunctionCallbackInfo<v8::Value>& info)
    {
        ScriptArrayBase& array = of(info.Data());
        // The length test covers the whole call: at length 1048570, ten arguments would make
        // 1048580, past the limit of 1048576, so none is added. acceptPush then decides argument
        // by argument, and a refused one does not stop those after it. The script gets the
        // resulting length either way.
        if (info.Length() > 0 && array.lengthAllowed(uint64_t(array.length()) + uint64_t(info.Length()))) {
            ElementScope scope(array);
            array.reserve(size_t(array.length()) + size_t(info.Length()));
            for (int i = 0; i < info.Length(); ++i) {
                if (array.acceptPush(info[i]))
                    array.pushOne(info[i]);
                else
                    KY_LOG(Error) << array.arrayName << "::js_push {{ERROR}} failed to push object to array.";
            }
        }
        info.GetReturnValue().Set(array.length());
    }

    static void search(const v8::FunctionCallbackInfo<v8::Value>& info, bool last)
    {
        // Matching goes by the linked record, not by content: a lookalike object, a primitive or a
        // missing argument gives -1.
        int32_t position = -1;
        if (info.Length() >= 1 && info[0]->IsObject())
            position = of(info.Data()).searchFor(info[0], last);
        info.GetReturnValue().Set(position);
    }
    static void indexOf(const v8::FunctionCallbackInfo<v8::Value>& info) { search(info, false); }
    static void lastIndexOf(const v8::FunctionCallbackInfo<v8::Value>& info) { search(info, true); }
};

ScriptArrayBase::ScriptArrayBase(v8::Isolate* isolate, const std::string& recordName)
    : isolate(isolate), arrayName("ScriptArray<struct " + recordName + ">")
{
    // Stores `this` but asks no virtual method: canPush and canSearch would not reach a derived
    // override during base construction, so createObject asks them.
    v8::HandleScope handles(isolate);
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    v8::Local<v8::ObjectTemplate> element = v8::ObjectTemplate::New(isolate);
    element->SetInternalFieldCount(1);
    elementTemplate_.Reset(isolate, element);
    v8::Local<v8::ObjectTemplate> array = v8::ObjectTemplate::New(isolate);
    array->SetHandler(v8::IndexedPropertyHandlerConfiguration(Callbacks::indexedGet, Callbacks::indexedSet, nullptr,
                                                              nullptr, nullptr, self));
    array->SetAccessor(v8::String::NewFromUtf8Literal(isolate, "length"), Callbacks::lengthGet, Callbacks::lengthSet,
                       self, v8::DEFAULT, v8::DontEnum);
    arrayTemplate_.Reset(isolate, array);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    if (context.IsEmpty())
        throw std::runtime_error("ScriptArray: the engine could not make the array's context");
    privateContext.Reset(isolate, context);
}

ScriptArrayBase::~ScriptArrayBase()
{
    pushFunction.Reset();
    indexOfFunction.Reset();
    lastIndexOfFunction.Reset();
    arrayObject_.Reset();
    elementTemplate_.Reset();
    arrayTemplate_.Reset();
    privateContext.Reset();
}

// The handle scope is declared before the context scope in the class, so it is already open when
// the context's local handle is made, and the context is left before the handles go.
ScriptArrayBase::ElementScope::ElementScope(ScriptArrayBase& array)
    : handles(array.isolate), contextScope(array.privateContext.Get(array.isolate))
{
}

v8::Local<v8::Object> ScriptArrayBase::createObject()
{
    v8::EscapableHandleScope handles(isolate);
    v8::Local<v8::Context> context = privateContext.Get(isolate);
    v8::Context::Scope contextScope(context);
    v8::Local<v8::External> self = v8::External::New(isolate, this);
    v8::Local<v8::ObjectTemplate> array = arrayTemplate();
    // The function sits in slot 0 of a small array given as the accessor's data. functionGet takes
    // it from there, so repeated reads of "push" yield the same function object.
    auto offer = [&](const char* name, v8::FunctionCallback callback, v8::Global<v8::Function>& kept) {
        v8::Local<v8::Function> fn;
        if (!v8::FunctionTemplate::New(isolate, callback, self)->GetFunction(context).ToLocal(&fn))
            throw std::runtime_error("ScriptArray: the engine could not make the array's functions");
        kept.Reset(isolate, fn);
        v8::Local<v8::Array> data = v8::Array::New(isolate, 1);
        data->Set(context, 0, fn).Check();  // a fresh array of our own
        array->SetAccessor(v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized).ToLocalChecked(),
                           Callbacks::functionGet, nullptr, data, v8::DEFAULT, v8::DontEnum);
    };
    if (canPush())
        offer("push", Callbacks::push, pushFunction);
    if (canSearch()) {
        offer("indexOf", Callbacks::indexOf, indexOfFunction);
        offer("lastIndexOf", Callbacks::lastIndexOf, lastIndexOfFunction);
    }
    v8::Local<v8::Object> object;
    if (!array->NewInstance(context).ToLocal(&object))
        throw std::runtime_error("ScriptArray: the engine could not make the array object");
    arrayObject_.Reset(isolate, object);
    return handles.Escape(object);
}

// Without checkContext the caller must already know what kind of object it holds, since the
// untyped pointer is cast to the record type.
void* ScriptArrayBase::linkOf(v8::Local<v8::Value> value, bool checkContext)
{
    if (value.IsEmpty() || !value->IsObject())
        return nullptr;
    v8::Local<v8::Object> object = value.As<v8::Object>();
    if (checkContext) {
        v8::Local<v8::Context> made;
        // The private context belongs to this array alone, so another array's element fails here
        // before its pointer could be taken for one of ours.
        if (!object->GetCreationContext().ToLocal(&made) || made != privateContext.Get(isolate))
            return nullptr;
    }
    // Reading field 0 is valid just on objects that have one; plain script objects do not.
    if (object->InternalFieldCount() < 1)
        return nullptr;
    v8::Local<v8::Value> link = object->GetInternalField(0);
    // An unlinked element holds undefined in the field and so yields null.
    if (!link->IsExternal())
        return nullptr;
    return link.As<v8::External>()->Value();
}

// The raw address stays good while the list grows, because ScriptArray owns each record through a
// unique_ptr and reallocation moves the pointers, not the records.
v8::Local<v8::Object> ScriptArrayBase::makeElementObject(void* record)
{
    v8::Local<v8::Object> object = elementTemplate()->NewInstance(isolate->GetCurrentContext()).ToLocalChecked();
    object->SetInternalField(0, v8::External::New(isolate, record));
    return object;
}

// Must run before the record is freed: a script may still hold the object, and resetting our
// handle alone would leave the old address in it.
void ScriptArrayBase::unlink(v8::Global<v8::Object>& elementObject)
{
    if (elementObject.IsEmpty())
        return;
    v8::HandleScope handles(isolate);
    elementObject.Get(isolate)->SetInternalField(0, v8::Undefined(isolate));
    elementObject.Reset();
}

// Makes the element mirror the value in two passes, copy and then prune: an element {a: 1, b: 2}
// assigned {b: 3} ends as {b: 3}. A value that is not an object changes nothing. A failing step,
// such as a throwing getter, ends the work and keeps what was copied so far.
void ScriptArrayBase::copyProperties(v8::Local<v8::Object> element, v8::Local<v8::Value> value)
{
    if (!value->IsObject())
        return;
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    v8::Local<v8::Object> source = value.As<v8::Object>();
    v8::Local<v8::Array> names;
    if (!source->GetPropertyNames(context).ToLocal(&names))
        return;
    for (uint32_t i = 0; i < names->Length(); ++i) {
        v8::Local<v8::Value> key, v;
        if (!names->Get(context, i).ToLocal(&key) || !source->Get(context, key).ToLocal(&v) ||
            !element->Set(context, key, v).FromMaybe(false))
            return;
    }
    v8::Local<v8::Array> own;
    // Keys are asked for as strings so that numeric ones also pass the IsName test below.
    if (!element
             ->GetOwnPropertyNames(context, static_cast<v8::PropertyFilter>(v8::ONLY_ENUMERABLE | v8::SKIP_SYMBOLS),
                                   v8::KeyConversionMode::kConvertToString)
             .ToLocal(&own))
        return;
    for (uint32_t i = 0; i < own->Length(); ++i) {
        v8::Local<v8::Value> key;
        if (!own->Get(context, i).ToLocal(&key))
            return;
        bool kept = false;
        if (!source->Has(context, key).To(&kept))
            return;
        if (kept || !key->IsName())
            continue;
        // Accessors from the element template stay even when the value lacks them; deleting one
        // would cut the script off from that native field.
        bool native = false;
        if (!element->HasRealNamedCallbackProperty(context, key.As<v8::Name>()).To(&native))
            return;
        if (!native && element->Delete(context, key).IsNothing())
            return;
    }
}

// Takes 64 bits so that a caller's sum of length and count cannot wrap to a small number and pass.
// Exactly 1048576 is allowed, 1048577 is not.
bool ScriptArrayBase::lengthAllowed(uint64_t n)
{
    if (n <= kMaxLength)
        return true;
    KY_LOG(Error) << arrayName << ": a length of " << n
                  << " is beyond the limit of " << kMaxLength << " elements; the array stays as it was";
    return false;
}
