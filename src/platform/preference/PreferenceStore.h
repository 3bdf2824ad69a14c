#pragma once
// The preference framework: a file-backed key/value store (this header and
// PreferenceStore.cpp, no widgets) and, over the toolkit, the preference
// dialog, its pages and field editors. Values flow file -> store -> field
// editors on load, and back on OK/Apply; listeners hear every change.
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace platform::preference {

struct PropertyChangeEvent {
    std::string property;
    std::string oldValue;
    std::string newValue;
};

using PropertyChangeListener = std::function<void(const PropertyChangeEvent&)>;

// Turns a stored value into its file form and back, for keys whose value must
// not be written in the clear. decode may throw when a file form cannot be
// read back (wrong key, damaged text): the store then keeps that file form
// untouched and writes it back as it was, reads see no stored value, and a
// later setValue/setToDefault of the key replaces it. encode may throw too
// (no key can be made): save then writes every other key, keeps that key's
// file form as it stood in the file (or leaves it out when there was none),
// and reports the failure.
struct ValueCodec {
    std::function<std::string(const std::string&)> encode;
    std::function<std::string(const std::string&)> decode;
};

class PreferenceStore {
public:
    PreferenceStore();
    explicit PreferenceStore(std::string fileName);
    virtual ~PreferenceStore();

    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    // Typed reads: stored value, else default, else "", false, 0.
    virtual bool contains(const std::string& key) const;       // stored or default
    virtual bool isDefault(const std::string& key) const;      // nothing stored
    virtual std::string getString(const std::string& key) const;
    virtual bool getBoolean(const std::string& key) const;
    virtual std::int32_t getInt(const std::string& key) const;
    virtual std::int64_t getLong(const std::string& key) const;
    virtual std::string getDefaultString(const std::string& key) const;
    virtual bool getDefaultBoolean(const std::string& key) const;
    virtual std::int32_t getDefaultInt(const std::string& key) const;
    virtual std::int64_t getDefaultLong(const std::string& key) const;

    // Defaults: in memory only; no event, nothing marked.
    virtual void setDefault(const std::string& key, const std::string& value);
    void setDefault(const std::string& key, const char* value) { setDefault(key, std::string(value)); }
    virtual void setDefault(const std::string& key, bool value);
    virtual void setDefault(const std::string& key, std::int32_t value);
    virtual void setDefault(const std::string& key, std::int64_t value);

    // Typed writes: nothing happens when equal to the current typed read;
    // otherwise stored, marked changed, listeners told.
    virtual void setValue(const std::string& key, const std::string& value);
    void setValue(const std::string& key, const char* value) { setValue(key, std::string(value)); }
    virtual void setValue(const std::string& key, bool value);
    virtual void setValue(const std::string& key, std::int32_t value);
    virtual void setValue(const std::string& key, std::int64_t value);
    // Removes the stored value; marks changed; event from the removed value to the default.
    virtual void setToDefault(const std::string& key);

    virtual bool needsSaving() const;
    // Stored keys (not defaults), in no particular order.
    virtual std::vector<std::string> preferenceNames() const;

    // File I/O on fileName. load: the file must exist; I/O errors throw
    // std::system_error. save: written to a temporary name and renamed.
    // A file that exists but could not be read whole is never saved over:
    // until a later load reads it whole, save throws and leaves it as it is.
    // Both remove temporary copies a killed save left beside the file.
    virtual void load();
    virtual void save();
    // Why the last load could not read an existing file whole; empty when it
    // could, or when there was no file.
    const std::string& getReadFailure() const { return readFailure_; }
    // The same over streams (no file name needed).
    void load(std::istream& in);
    void save(std::ostream& out);
    const std::string& getFileName() const { return fileName_; }
    void setFileName(std::string fileName) {
        fileName_ = std::move(fileName);
        readFailure_.clear();
    }

    void setValueCodec(const std::string& key, ValueCodec codec);

    // Listener ids are handed back for removal.
    int addPropertyChangeListener(PropertyChangeListener listener);
    void removePropertyChangeListener(int id);
    void firePropertyChangeEvent(const std::string& key, const std::string& oldValue,
                                 const std::string& newValue);

    // Where an error raised by a listener goes (the framework's error dialog
    // once the user interface sets it; standard error before that). The
    // message is the error's own text. The other listeners and the write
    // itself go on regardless.
    static std::function<void(const std::string& message)> listenerErrorHandler;

    // The number rule of the settings file: never fails.
    static std::int64_t parseNumber(const std::string& text);
    // Removes space, TAB, CR, LF, form feed and vertical tab at both ends.
    static std::string trim(const std::string& text);

    // Temporary copies of a file being written: "<path>.tmp-XXXXXX" beside
    // it, owner-only, locked (flock) by the writer until it is renamed or
    // removed. createTemporary gives the open descriptor and its name;
    // removeStaleTemporaries removes the copies no live writer holds (what a
    // killed process left), and nothing else.
    static int createTemporary(const std::string& path, std::string& tempName);
    static void removeStaleTemporaries(const std::string& path);

private:
    void parse(const std::string& bytes);
    void storeLoaded(const std::string& key, const std::string& fileForm);
    // The file's text; the file forms of codec keys go to forms, and the
    // first encode failure (key and reason) to codecFailure.
    std::string serialise(std::map<std::string, std::string>& forms, std::string& codecFailure) const;
    std::string codecFailureMessage(const std::string& codecFailure) const;
    void store(const std::string& key, const std::string& value);

    std::string fileName_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> defaults_;
    std::map<std::string, ValueCodec> codecs_;
    // File forms a codec could not decode, kept to be written back unchanged.
    std::map<std::string, std::string> undecoded_;
    // The file forms of codec keys as they stand in the file (last load or save).
    std::map<std::string, std::string> fileForms_;
    std::string readFailure_;
    std::error_code readError_;
    std::vector<std::pair<int, PropertyChangeListener>> listeners_;
    int nextListenerId_ = 1;
    bool dirty_ = false;
};

}  // namespace platform::preference
