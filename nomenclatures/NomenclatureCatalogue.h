#pragma once

// The code lists the application knows by name: the catalogue the settings form shows (identifier and Bulgarian
// name, in identifier order) and the two fixed sets of lists fetched together.

#include <QString>
#include <span>

struct TNomenclatureInfo
{
    QString ID;
    QString Name;
};

// The 119 rows of the catalogue, in identifier order.
std::span<const TNomenclatureInfo> NomenclatureCatalogue();
// The Bulgarian name of a list of the catalogue (the identifier compared upper-cased); empty when it is not there.
QString NomenclatureCatalogueName(const QString& id);

// The lists downloaded at every start when the workstation is on-line.
const QString& StartupNomenclatures();
// The lists of the settings form's "download all" (and the lists that form shows).
const QString& RebuildSetNomenclatures();
