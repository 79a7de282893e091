#pragma once

// The statements of the main window: the doctor's patients, the prescription tree of one patient, deleting and
// copying a prescription. Values are bound parameters; database errors are raised (EDatabaseError) after the
// statement helpers have logged them.

#include "ui/LoadRecord.h"

#include <QDate>
#include <QString>
#include <optional>
#include <vector>

// One line of the patient list.
struct TPatientLine
{
    QString Patient; // names as one text
    QString IDN;
};

// Every distinct patient (names, identifier) of the doctor's prescriptions, ordered by the names.
std::vector<TPatientLine> ListPatients(int doctorId);

// The rows of the prescription tree for one patient of the doctor: each prescription, newest first, followed by its
// medicine lines (by item ID, status -1). The age is counted to `today`; the status description comes from code list
// CL002.
std::vector<TLoadRecord> LoadPrescriptionRows(const QString& idn, int doctorId, const QDate& today);

// The НРН stored on the prescription; empty when it has none (or there is no such prescription).
QString ReadPrescriptionNrn(int prescriptionId);

// Deletes the prescription; its lines go with it in the same statement.
void DeletePrescription(int prescriptionId);

// Copies the prescription and its lines in one transaction: the copy gets a new ID, no LRN and NRN, status 0, the
// given number and today's date. Answers the new ID; nothing (and nothing changed) when the source does not exist.
std::optional<int> CopyPrescription(int prescriptionId, int nextNumber);
