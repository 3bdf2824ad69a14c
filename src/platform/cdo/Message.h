/*
 * Each BSTR property maps to one UTF-8 string field through the shared get and put helpers, and a
 * value that does not convert is refused and leaves the field as it was. Attachments are kept as
 * shared records, so a body part handed out by AddAttachment can still change its media type
 * before Send reads the record.
 */
#pragma once
// CDO's Message object: the mail's texts, its attachments and the
// configuration it is sent with. Send hands it all to the SMTP transport.
#include <memory>
#include <string>
#include <vector>

#include "platform/cdo/Cdosys.h"
#include "platform/cdo/ComObject.h"

namespace platform::cdo {

class MessageObject final : public ComObject<IMessage> {
public:
    // The same record is held by the body part object returned from AddAttachment, so a media type
    // set through that object is the one Send attaches.
    struct Attachment {
        std::string path;
        // Kept unless the body part's put_ContentMediaType replaces it with another parameter-free
        // type token.
        std::string mediaType = "application/octet-stream";
    };

    MessageObject();
    ~MessageObject() override;

    HRESULT get_BCC(BSTR* v) override { return get(bcc_, v); }
    HRESULT put_BCC(BSTR v) override { return put(bcc_, v); }
    HRESULT get_CC(BSTR* v) override { return get(cc_, v); }
    HRESULT put_CC(BSTR v) override { return put(cc_, v); }
    HRESULT get_From(BSTR* v) override { return get(from_, v); }
    HRESULT put_From(BSTR v) override { return put(from_, v); }
    HRESULT get_Keywords(BSTR* v) override { return get(keywords_, v); }
    HRESULT put_Keywords(BSTR v) override { return put(keywords_, v); }
    HRESULT get_Subject(BSTR* v) override { return get(subject_, v); }
    HRESULT put_Subject(BSTR v) override { return put(subject_, v); }
    HRESULT get_To(BSTR* v) override { return get(to_, v); }
    HRESULT put_To(BSTR v) override { return put(to_, v); }
    HRESULT get_TextBody(BSTR* v) override { return get(textBody_, v); }
    HRESULT put_TextBody(BSTR v) override { return put(textBody_, v); }
    HRESULT get_HTMLBody(BSTR* v) override { return get(htmlBody_, v); }
    HRESULT put_HTMLBody(BSTR v) override { return put(htmlBody_, v); }
    HRESULT get_Sender(BSTR* v) override { return get(sender_, v); }
    HRESULT put_Sender(BSTR v) override { return put(sender_, v); }
    HRESULT get_Configuration(IConfiguration** configuration) override;
    HRESULT putref_Configuration(IConfiguration* configuration) override;
    HRESULT AddAttachment(BSTR url, BSTR userName, BSTR password, IBodyPart** bodyPart) override;
    HRESULT Send() override;

    static HRESULT create(winapi::REFIID riid, void** ppv);

private:
    // Converts between the stored UTF-8 text and a BSTR; put leaves the field untouched when the
    // BSTR does not convert.
    static HRESULT get(const std::string& field, BSTR* out);
    static HRESULT put(std::string& field, BSTR value);

    std::string bcc_, cc_, from_, keywords_, subject_, to_, textBody_, htmlBody_, sender_;
    std::vector<std::shared_ptr<Attachment>> attachments_;
    // Owned reference: released when putref_Configuration replaces it and in the destructor. It
    // stays null when the constructor could not create one, and Send then fails because the
    // dynamic_cast finds no ConfigurationObject.
    IConfiguration* configuration_ = nullptr;
};

}  // namespace platform::cdo
