#pragma once

// The message classes: an envelope (header, contents chosen by the message type, warnings), its endpoint and URL,
// its XML and JSON forms, and the user texts of an answer's errors and warnings.
//
// A concrete message class (e-prescriptions, code lists) overrides the type table behind GetMessageTypeIndex and
// MessageTypeIsError, the contents class of each index (GetContentObject), the action names (GetActionPath) and
// its endpoint (GetMavuNS). Answers are built as the class their request names (BuildFromXML / BuildFromJSON with
// the class name registered in TClassRegistry); an unknown name gives a plain TMavuMessage.

#include "messages/Envelope.h"
#include "messages/MessageErrors.h"
#include "messages/XmlReader.h"

#include <QString>
#include <memory>
#include <span>

// Root of every message: owns the contents, knows its API version, and creates the contents when a document
// reaches the element "contents".
class TMavuBaseMessage : public TObject, public TMappingHooks
{
    ZORVIK_MAPPED_CLASS(TMavuBaseMessage, TObject)
public:
    TMavuBaseMessage();
    ~TMavuBaseMessage() override;

    TObject* GetContents() const { return fContents.get(); }
    // The message takes ownership; the previous contents is destroyed.
    void SetContents(std::unique_ptr<TObject> contents) { fContents = std::move(contents); }
    // The contents when it is of class T, else null (an answer of an unexpected type holds another class).
    template <class T> T* ContentsAs() const { return dynamic_cast<T*>(fContents.get()); }
    // The contents as class T; throws EMessageError when the message carries no contents or another class (an
    // answer of another type than the one asked for).
    template <class T> T& RequireContents() const
    {
        if (T* contents = ContentsAs<T>())
            return *contents;
        throw EMessageError(QStringLiteral("The message carries %1 instead of %2")
                                .arg(fContents ? fContents->ClassType().ClassName() : QStringLiteral("no contents"),
                                     T::StaticClass().ClassName()));
    }

    const QString& GetApiVersion() const { return fApiVersion; }
    void SetApiVersion(const QString& version) { fApiVersion = version; }

    // A new, empty contents object suited to the message (a plain object in the base; null for none).
    virtual std::unique_ptr<TObject> GetContentObject() const;

    void PrepareProperty(std::string_view name, TObject& instance) override;

    // Reads a whole document into the message. Throws EMessageError ("Xml for message is empty", text that does
    // not parse) or EConvertError (a value that does not fit its property).
    void LoadFromXML(const QString& xml);
    // Reads a JSON object into the message. Throws EMessageError ("JSON for message is empty", "The input value is
    // not a valid Object") or EConvertError.
    virtual void LoadFromJSON(const QString& json);

protected:
    std::unique_ptr<TObject> fContents;
    QString fApiVersion = QStringLiteral("v1");
    // Simple values always travel as a `value` attribute; kept for the JSON form of the envelope.
    bool fSimpleTypeValueAsAttribute = true;
};

class TMavuMessage : public TMavuBaseMessage
{
    ZORVIK_MAPPED_CLASS(TMavuMessage, TMavuBaseMessage)
public:
    TMavuMessage();
    ~TMavuMessage() override;

    TMavuHeader* GetHeader() const { return fHeader.get(); }
    void SetHeader(std::unique_ptr<TMavuHeader> header) { fHeader = std::move(header); }
    // Null until an answer carries warnings.
    TMavuWarnings* GetWarnings() const { return fWarnings.get(); }
    void SetWarnings(std::unique_ptr<TMavuWarnings> warnings) { fWarnings = std::move(warnings); }
    QString MessageType() const { return fHeader ? fHeader->fMessageType : QString(); }

    // Position of the header's message type in the class's type table, minus one: the first entry gives -1, an
    // unknown type -2 (compared exactly, case included). The base answers -1.
    virtual int GetMessageTypeIndex() const;
    // Whether the header's message type is one of the class's error types. The base answers false.
    virtual bool MessageTypeIsError() const;
    // The action segment of the URL for an action index; empty outside the class's own entries.
    virtual QString GetActionPath(quint32 index) const;
    virtual QString GetProxyPrefix() const;
    // The XML document of obj with this message's endpoint. On failure the exchange log gets an entry and the
    // answer is the empty string (an empty body is never sent).
    virtual QString DoSaveToXML(const TObject& obj, bool useNameSpace, bool formatted) const;
    virtual std::unique_ptr<TMavuWarnings> GetWarningsObject() const;
    // Fills the header (recipient kind and name, a new message id, this system's name and version, the creation
    // time with its UTC offset) and takes the contents. Throws EConvertError when recipient is not a number.
    virtual void BuildMessage(const QString& msgType, const QString& sender, const QString& senderID,
                              const QString& recipient, std::unique_ptr<TObject> contents);
    // The endpoint of the class: hosts, namespace prefix, API version, kind, signing.
    virtual TMavuNSInfo GetMavuNS() const;

    // Sets createdOn to now again (a message that is sent again).
    void RebuildCreationDateTime();
    // The envelope, with namespace and indented (the argument is not used).
    QString SaveToXML(bool formatted = true) const;
    // The JSON form (always indented).
    QString SaveToJSON(bool formatted = true) const;
    // The request URL for the exchange client's current test switch; empty for a negative type index.
    QString GetMessageURL(const QString& path) const;
    QString GetMessageURL(const QString& path, bool testEnvironment) const;

    // A message of the registered class of that name (a plain TMavuMessage for an unknown name).
    static std::unique_ptr<TMavuMessage> Create(const QString& className);
    // Creates a message of that class and loads it; a failed load is raised (nothing is kept).
    static std::unique_ptr<TMavuMessage> BuildFromXML(const QString& xml, const QString& className);
    // The same for JSON; the header's messageType is set first (the fund's answers carry no header).
    static std::unique_ptr<TMavuMessage> BuildFromJSON(const QString& json, const QString& className,
                                                       const QString& messageType);

    void PrepareProperty(std::string_view name, TObject& instance) override;
    // A JSON "warnings" member without entries (null, empty) leaves the message without warnings, as in XML.
    void LoadFromJSON(const QString& json) override;

protected:
    // Position of type in table minus one (-2 when absent), compared exactly.
    static int TypeIndexIn(std::span<const char* const> table, const QString& type);
    static bool TypeIsIn(std::span<const char* const> table, const QString& type);
    // The national system's endpoint with this message's API version.
    TMavuNSInfo NationalNS(bool signedBody) const;
    // The fund's REST endpoint of the given kind with this message's API version, unsigned.
    TMavuNSInfo FundNS(TMavuNS kind) const;

    std::unique_ptr<TMavuHeader> fHeader;
    std::unique_ptr<TMavuWarnings> fWarnings;
};

// Token and challenge answers of the authentication service.
class TMavuAuthMessage : public TMavuBaseMessage
{
    ZORVIK_MAPPED_CLASS(TMavuAuthMessage, TMavuBaseMessage)
public:
    TAuthMessageType GetAuthMessageType() const { return fAuthMessageType; }
    // Null unless the contents is a token / a challenge.
    TMavuToken* ContentAsToken() const { return ContentsAs<TMavuToken>(); }
    TMavuChallenge* ContentAsChallenge() const { return ContentsAs<TMavuChallenge>(); }

    std::unique_ptr<TObject> GetContentObject() const override;
    // A document containing ":challenge" anywhere is a challenge, any other a token.
    void InspectDocument(QByteArrayView documentText) override;

    static std::unique_ptr<TMavuAuthMessage> BuildFromXML(const QString& xml);

private:
    TAuthMessageType fAuthMessageType = TAuthMessageType::amt_None;
};

// The recipient kind's name for a recipient number (1 "Medic" … 6 "Veterinarian"); empty for any other number.
QString RecipientName(int recipient);
// "Zorvik-P ver 2.03": this system's name and version as the header carries it.
QString SenderISName();

// An error answer's errors as user text. False (text unchanged) when message is null or not of an error type;
// otherwise the text lists every error, empty descriptions looked up in CL999 unless the last exchange was with
// the fund's REST interface.
bool DetectError(const TMavuMessage* message, QString& errorText);
// An answer's warnings as user text; unchanged when message is null or has no warnings. Empty descriptions are
// looked up in CL998 when the last exchange was with the national system or the fund's XML interface.
void DetectWarning(const TMavuMessage* message, QString& warningText);
