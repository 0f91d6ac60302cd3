// ScriptArray<T>: a list of native records shown to scripts as an array-like
// object. Index n reads element n's script object (one per record, linked to
// it through an internal field), "length" reads and (when allowed) resizes,
// and "push", "indexOf" and "lastIndexOf" are offered unless a derived array
// turns them off. A native function handed an element object back finds its
// record at once (elementFromObject).
//
// A record type T is default-constructible and ends with the two members the
// array fills in:
//
//   struct ClientInfo {
//       std::string name;
//       ScriptArray<ClientInfo>* array = nullptr;  // the owner
//       v8::Global<v8::Object> elementObject;      // its script object
//   };
//
// Element objects outlive their records: a truncated or destroyed array
// clears their links, and their native accessors then find no record.
//
// Limits: a length or push past kMaxLength elements is refused with one ERROR
// line and leaves the array as it was.
//
// Not yet used by the server itself: its arrays (the sim module's planets,
// armies, players, units and effects, the server module's clients) come with
// those modules.
//
// Threads: main thread, inside an entered environment (ServerScriptEnv::Scope);
// the array is destroyed there too.
#pragma once

#include <v8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ScriptArrayBase {
public:
    static constexpr uint32_t kMaxLength = 1u << 20;

    // recordName names the record type in the push error:
    // "ScriptArray<struct <recordName>>::js_push".
    ScriptArrayBase(v8::Isolate* isolate, const std::string& recordName);
    virtual ~ScriptArrayBase();
    ScriptArrayBase(const ScriptArrayBase&) = delete;
    ScriptArrayBase& operator=(const ScriptArrayBase&) = delete;

    // For derived arrays to add accessors before createObject.
    v8::Local<v8::ObjectTemplate> elementTemplate() { return elementTemplate_.Get(isolate); }
    v8::Local<v8::ObjectTemplate> arrayTemplate() { return arrayTemplate_.Get(isolate); }
    // Once: adds "push" and the searches as allowed and makes the array object.
    v8::Local<v8::Object> createObject();
    v8::Local<v8::Object> arrayObject() { return arrayObject_.Get(isolate); }

    // A handle scope with the array's private context entered: every element
    // object is made inside one.
    class ElementScope {
    public:
        explicit ElementScope(ScriptArrayBase& array);

    private:
        v8::HandleScope handles;
        v8::Context::Scope contextScope;
    };

    virtual bool isReadOnly() { return false; }
    virtual bool isResizable() { return true; }
    virtual bool canPush() { return true; }
    virtual bool acceptPush(v8::Local<v8::Value>) { return true; }
    virtual bool canSearch() { return true; }

    virtual uint32_t length() const = 0;

protected:
    // What the script-facing handlers reach through the template parameter.
    virtual v8::Local<v8::Value> objectAt(uint32_t index) = 0;
    virtual void resize(uint32_t n) = 0;
    virtual void assignAt(uint32_t index, v8::Local<v8::Value> value) = 0;
    virtual void pushOne(v8::Local<v8::Value> value) = 0;
    virtual int32_t searchFor(v8::Local<v8::Value> value, bool last) = 0;
    virtual void reserve(size_t n) = 0;

    // The record linked from an element object made here, or null.
    void* linkOf(v8::Local<v8::Value> value, bool checkContext);
    // Makes one element object linked to `record`; inside an ElementScope.
    v8::Local<v8::Object> makeElementObject(void* record);
    // Clears an element object's link and releases the handle.
    void unlink(v8::Global<v8::Object>& elementObject);
    // The base behaviour of assigning an object to element `element`.
    void copyProperties(v8::Local<v8::Object> element, v8::Local<v8::Value> value);
    // False, with the ERROR line, for a length past kMaxLength.
    bool lengthAllowed(uint64_t n);

    v8::Isolate* isolate;

private:
    struct Callbacks;

    std::string arrayName;  // "ScriptArray<struct ClientInfo>"
    v8::Global<v8::Context> privateContext;
    v8::Global<v8::ObjectTemplate> elementTemplate_, arrayTemplate_;
    v8::Global<v8::Object> arrayObject_;
    v8::Global<v8::Function> pushFunction, indexOfFunction, lastIndexOfFunction;
};

template <class T>
class ScriptArray : public ScriptArrayBase {
public:
    ScriptArray(v8::Isolate* isolate, const std::string& recordName) : ScriptArrayBase(isolate, recordName) {}
    ~ScriptArray() override
    {
        for (std::unique_ptr<T>& record : elements)
            destroy(*record);
        elements.clear();
    }

    uint32_t length() const override { return uint32_t(elements.size()); }
    T& operator[](size_t i) { return *elements[i]; }

    // Grows with blank records or truncates; beyond kMaxLength refused.
    void resize(uint32_t n) override
    {
        if (!lengthAllowed(n))
            return;
        if (n < elements.size()) {
            for (size_t i = n; i < elements.size(); ++i)
                destroy(*elements[i]);
            elements.resize(n);
            return;
        }
        ElementScope scope(*this);
        elements.reserve(n);
        while (elements.size() < n)
            makeElement();
    }

    // One blank element; the caller has entered an ElementScope.
    T* appendNew() { return lengthAllowed(uint64_t(elements.size()) + 1) ? &makeElement() : nullptr; }

    // The record of an element object this array made; null for anything else
    // and for an element whose link was cleared.
    T* elementFromObject(v8::Local<v8::Value> value) { return static_cast<T*>(linkOf(value, true)); }
    // The record linked from an element object, without the context test.
    T* elementOf(v8::Local<v8::Object> object) { return static_cast<T*>(linkOf(object, false)); }

    virtual void assignElement(uint32_t index, T& record, v8::Local<v8::Value> value)
    {
        (void)index;
        copyProperties(record.elementObject.Get(isolate), value);
    }
    virtual void initPushed(T&, v8::Local<v8::Value>) {}
    virtual int32_t indexOf(const T& record)
    {
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i].get() == &record)
                return int32_t(i);
        return -1;
    }
    virtual int32_t lastIndexOf(const T& record)
    {
        for (size_t i = elements.size(); i > 0; --i)
            if (elements[i - 1].get() == &record)
                return int32_t(i - 1);
        return -1;
    }

protected:
    std::vector<std::unique_ptr<T>> elements;

    v8::Local<v8::Value> objectAt(uint32_t index) override
    {
        T& record = *elements[index];
        if (record.elementObject.IsEmpty())
            return {};
        return record.elementObject.Get(isolate);
    }
    void assignAt(uint32_t index, v8::Local<v8::Value> value) override
    {
        assignElement(index, *elements[index], value);
    }
    void pushOne(v8::Local<v8::Value> value) override { initPushed(makeElement(), value); }
    int32_t searchFor(v8::Local<v8::Value> value, bool last) override
    {
        T* record = elementFromObject(value);
        if (!record)
            return -1;
        return last ? lastIndexOf(*record) : indexOf(*record);
    }
    // Growth stays geometric: a push of one element must not reallocate the
    // whole list each time.
    void reserve(size_t n) override
    {
        if (n > elements.capacity())
            elements.reserve(std::max(n, elements.capacity() * 2));
    }

private:
    T& makeElement()
    {
        auto record = std::make_unique<T>();
        record->array = this;
        record->elementObject.Reset(isolate, makeElementObject(record.get()));
        elements.push_back(std::move(record));
        return *elements.back();
    }

    void destroy(T& record) { unlink(record.elementObject); }
};
