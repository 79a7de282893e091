#pragma once

#include "erecipe/AddRecipeParams.h"

#include <QDialog>
#include <QString>

// The prescription editor "e-Рецепти": header, patient and medicine lines of one white prescription.
class TRecipes : public QDialog
{
    Q_OBJECT

public:
    // Opens the editor modally for the prescription |id| (0: a new one). True when the user saved; usedIdn
    // then holds the patient identifier that was saved. The window is gone when the call returns.
    static bool Run(int id, QString& usedIdn, bool enableEditing, QWidget* parent = nullptr);
    // Opens the editor for a new prescription of a patient handed over by another program.
    static bool RunDS(const TAddRecipeParams& params, QString& usedIdn, bool enableEditing, QWidget* parent = nullptr);

protected:
    explicit TRecipes(QWidget* parent);
};
