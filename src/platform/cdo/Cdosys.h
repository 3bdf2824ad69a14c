#pragma once
// The CDO and ADO interfaces the mail layer is driven through, as CDO's type
// library publishes them (only the members this program's wrapper can reach).
#include "platform/winapi/Com.h"
#include "platform/winapi/OleAut.h"

namespace platform::cdo {

using winapi::BSTR;
using winapi::HRESULT;
using winapi::IDispatch;
using winapi::VARIANT;
using winapi::VARIANT_BOOL;
using winapi::makeGuid;

inline constexpr winapi::CLSID CLSID_Message = makeGuid("CD000001-8B95-11D1-82DB-00C04FB1625D");
inline constexpr winapi::CLSID CLSID_Configuration = makeGuid("CD000002-8B95-11D1-82DB-00C04FB1625D");

// The configuration namespace every field name starts with.
inline constexpr const char* configurationNamespace = "http://schemas.microsoft.com/cdo/configuration/";

inline constexpr long cdoSendUsingPickup = 1;
inline constexpr long cdoSendUsingPort = 2;
inline constexpr long cdoAnonymous = 0;
inline constexpr long cdoBasic = 1;

// Failure codes of Send and of the field collection.
inline constexpr HRESULT CDO_E_SMTP_SEND_FAILED = winapi::hresult(0x80040211);
inline constexpr HRESULT CDO_E_FAILED_TO_CONNECT = winapi::hresult(0x80040213);
inline constexpr HRESULT CDO_E_LOGON_FAILURE = winapi::hresult(0x80040217);
inline constexpr HRESULT CDO_E_INVALID_SENDOPTION = winapi::hresult(0x80040220);
inline constexpr HRESULT adErrItemNotFound = winapi::hresult(0x800A0CC1);
// Windows codes Send also gives: an untrusted certificate, a server that
// stopped answering (WSAETIMEDOUT), an attachment that could not be read.
inline constexpr HRESULT CERT_E_UNTRUSTEDROOT = winapi::hresult(0x800B0109);
inline constexpr HRESULT WSAETIMEDOUT_RESULT = winapi::HRESULT_FROM_WIN32(10060);
inline constexpr HRESULT STG_E_READFAULT = winapi::hresult(0x8003001E);

// ADO: one configuration field.
struct Field : IDispatch {
    static constexpr winapi::IID iid = makeGuid("00001569-0000-0010-8000-00AA006D2EA4");
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT get_Value(VARIANT* value) = 0;
    virtual HRESULT put_Value(VARIANT value) = 0;

protected:
    ~Field() = default;
};

// ADO: the field collection; a written value is stored by Update.
struct Fields : IDispatch {
    static constexpr winapi::IID iid = makeGuid("00001564-0000-0010-8000-00AA006D2EA4");
    virtual HRESULT get_Count(long* count) = 0;
    virtual HRESULT get_Item(VARIANT index, Field** field) = 0;
    virtual HRESULT Update() = 0;

protected:
    ~Fields() = default;
};

struct IConfiguration : IDispatch {
    static constexpr winapi::IID iid = makeGuid("CD000022-8B95-11D1-82DB-00C04FB1625D");
    virtual HRESULT get_Fields(Fields** fields) = 0;

protected:
    ~IConfiguration() = default;
};

struct IBodyPart : IDispatch {
    static constexpr winapi::IID iid = makeGuid("CD000021-8B95-11D1-82DB-00C04FB1625D");
    virtual HRESULT get_ContentMediaType(BSTR* type) = 0;
    virtual HRESULT put_ContentMediaType(BSTR type) = 0;
    virtual HRESULT get_FileName(BSTR* name) = 0;

protected:
    ~IBodyPart() = default;
};

struct IMessage : IDispatch {
    static constexpr winapi::IID iid = makeGuid("CD000020-8B95-11D1-82DB-00C04FB1625D");
    virtual HRESULT get_BCC(BSTR* value) = 0;
    virtual HRESULT put_BCC(BSTR value) = 0;
    virtual HRESULT get_CC(BSTR* value) = 0;
    virtual HRESULT put_CC(BSTR value) = 0;
    virtual HRESULT get_From(BSTR* value) = 0;
    virtual HRESULT put_From(BSTR value) = 0;
    virtual HRESULT get_Keywords(BSTR* value) = 0;
    virtual HRESULT put_Keywords(BSTR value) = 0;
    virtual HRESULT get_Subject(BSTR* value) = 0;
    virtual HRESULT put_Subject(BSTR value) = 0;
    virtual HRESULT get_To(BSTR* value) = 0;
    virtual HRESULT put_To(BSTR value) = 0;
    virtual HRESULT get_TextBody(BSTR* value) = 0;
    virtual HRESULT put_TextBody(BSTR value) = 0;
    virtual HRESULT get_HTMLBody(BSTR* value) = 0;
    virtual HRESULT put_HTMLBody(BSTR value) = 0;
    virtual HRESULT get_Sender(BSTR* value) = 0;
    virtual HRESULT put_Sender(BSTR value) = 0;
    virtual HRESULT get_Configuration(IConfiguration** configuration) = 0;
    virtual HRESULT putref_Configuration(IConfiguration* configuration) = 0;
    virtual HRESULT AddAttachment(BSTR url, BSTR userName, BSTR password, IBodyPart** bodyPart) = 0;
    virtual HRESULT Send() = 0;

protected:
    ~IMessage() = default;
};

}  // namespace platform::cdo
