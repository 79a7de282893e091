#pragma once

#include "common/Errors.h"
#include "erecipe/AddRecipeParams.h"

#include <QString>
#include <memory>
#include <optional>
#include <vector>

// The messages of the integration server's wire: a JSON object whose first member names the message type and
// whose second member carries that type's params. Members are read by position, never by name, because the
// programs that drive us do not all spell "messageType" and "params" the same way.

// The ordinals are part of the protocol: the dispatcher tests them.
enum TDSMessageType : int
{
    dsmt_Ask = 0,
    dsmt_Cancel = 1,
    dsmt_Practice = 2,
    dsmt_UserLogin = 3,
    dsmt_AddRecipe = 4,
    dsmt_CheckRecipeStatus = 5,
};

// The name that travels on the wire; empty for an ordinal outside the enumeration.
QString DSMessageTypeName(TDSMessageType type);
// The type of a wire name, letter case ignored; nothing for a name that is not one of ours.
std::optional<TDSMessageType> DSMessageTypeFromName(const QString& name);

// The request text is not JSON at all.
class EDSBadJson : public EError
{
public:
    using EError::EError;
};

// One field of a params class as the wire names it: exactly one of the two targets is set.
struct TDSField
{
    QString name;
    QString* text = nullptr;
    int* integer = nullptr;
};

// The params of a message: text and integer fields, each bound to its JSON member name.
class TDSParams
{
public:
    virtual ~TDSParams() = default;
    virtual std::vector<TDSField> Fields() { return {}; }
};

class TAskParams : public TDSParams
{
public:
    std::vector<TDSField> Fields() override;
    QString msg;
};

class TCancelParams : public TDSParams
{
public:
    std::vector<TDSField> Fields() override;
    QString error;
};

class TPracticeParams : public TDSParams
{
public:
    std::vector<TDSField> Fields() override;
    QString name;
    QString practice;
    QString practiceUic;
};

class TUserInfoParams : public TDSParams
{
public:
    std::vector<TDSField> Fields() override;
    QString fullName;
    QString login;
    QString pass;
    QString uin;
    QString phone;
    // The wire spells the member "specilaity"; the correct spelling is not read.
    QString specilaity;
    QString rhif;
    QString rhifRegion;
};

// The patient of dsmt_AddRecipe, read straight into the record the main window hands to the editor.
class TAddRecipeMessageParams : public TDSParams
{
public:
    std::vector<TDSField> Fields() override;
    TAddRecipeParams data;
};

class TCheckRecipeStatusParams : public TDSParams
{
};

// A message owns its params; setting the type always replaces them with a fresh, empty object of that type's
// class (none for an ordinal outside the enumeration).
class TDSMessage
{
public:
    TDSMessage() { SetMessageType(dsmt_Ask); }

    TDSMessageType messageType() const { return fType; }
    void SetMessageType(TDSMessageType type);
    TDSParams* params() const { return fParams.get(); }
    template <class T> T* ParamsAs() const { return dynamic_cast<T*>(fParams.get()); }

    // Compact JSON: "messageType" with the type's name, then "params" without its empty text members. The flag
    // is kept for callers that pass it; the output is compact either way.
    QString SaveToJSON(bool formatted = false) const;

    // Fills type and params from a request. A top level that is not an object leaves the type at dsmt_Ask; a
    // first member that names no type of ours leaves an ordinal outside the enumeration. Raises EDSBadJson when
    // the text is not JSON, EError when a known type comes without a params object.
    void LoadFromJSON(const QString& json);

private:
    TDSMessageType fType = dsmt_Ask;
    std::unique_ptr<TDSParams> fParams;
};

// A reply of the given type: the text goes into "error" of dsmt_Cancel and into "msg" of every other type.
QString MakeAnswer(TDSMessageType type, const QString& text = {});
