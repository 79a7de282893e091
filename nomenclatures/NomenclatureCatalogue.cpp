/*
 * Holds the fixed table of code-list identifiers paired with their display names, and the two
 * comma-separated identifier strings used as batch requests. The table is a static array in an
 * anonymous namespace, so it is built once and nothing here ever changes it. Callers read it
 * through a span or a linear name lookup. The two set strings are function-local statics handed
 * out by reference, and every identifier in them also appears in the table.
 */
#include "nomenclatures/NomenclatureCatalogue.h"

namespace {

// Rows stay in identifier order and every identifier is upper-case. NomenclatureCatalogueName
// upper-cases only its argument before comparing, so a lower-case row could never be found. The
// numbering has gaps (after CL030 the next row is CL032), so no code may derive a row's position
// from the number in its identifier. A new row must keep both the order and the upper-case form.
const TNomenclatureInfo kCatalogue[] = {
    {QStringLiteral("CL001"), QStringLiteral("Пол")},
    {QStringLiteral("CL002"), QStringLiteral("Статус на Е-рецепта")},
    {QStringLiteral("CL003"), QStringLiteral("Тип на рецептурна бланка")},
    {QStringLiteral("CL004"), QStringLiteral("Тип на идентификатор на физическо лице")},
    {QStringLiteral("CL005"), QStringLiteral("Държава")},
    {QStringLiteral("CL006"), QStringLiteral("Медицинска специалност")},
    {QStringLiteral("CL007"), QStringLiteral("Статус на отпускане")},
    {QStringLiteral("CL008"), QStringLiteral("Причина за анулиране на рецепта")},
    {QStringLiteral("CL009"), QStringLiteral("Лекарствен продукт")},
    {QStringLiteral("CL010"), QStringLiteral("Лекарствена форма")},
    {QStringLiteral("CL011"), QStringLiteral("Вид на лекарствения продукт")},
    {QStringLiteral("CL012"), QStringLiteral("Мерна единица за количество")},
    {QStringLiteral("CL013"), QStringLiteral("Път на въвеждане на лекарствен продукт")},
    {QStringLiteral("CL014"), QStringLiteral("Тип на лечебно заведение")},
    {QStringLiteral("CL015"), QStringLiteral("Вид на документа")},
    {QStringLiteral("CL016"), QStringLiteral("Статус на направление")},
    {QStringLiteral("CL017"), QStringLiteral("Тип на направление")},
    {QStringLiteral("CL018"), QStringLiteral("Вид на преглед")},
    {QStringLiteral("CL019"), QStringLiteral("Цел на прегледа")},
    {QStringLiteral("CL020"), QStringLiteral("Мерна единица за времеви период")},
    {QStringLiteral("CL021"), QStringLiteral("Тип на контакт")},
    {QStringLiteral("CL022"), QStringLiteral("Статус на хоспитализация")},
    {QStringLiteral("CL023"), QStringLiteral("Роля на медицински специалист")},
    {QStringLiteral("CL024"), QStringLiteral("Вид на изследване")},
    {QStringLiteral("CL025"), QStringLiteral("Категория на изследване")},
    {QStringLiteral("CL026"), QStringLiteral("Лекарствен продукт по НЗОК")},
    {QStringLiteral("CL027"), QStringLiteral("Медицинско изделие")},
    {QStringLiteral("CL028"), QStringLiteral("Статус на медицинско изделие")},
    {QStringLiteral("CL029"), QStringLiteral("РЗОК номер на област със здравен район")},
    {QStringLiteral("CL030"), QStringLiteral("Тип на рецепта")},
    {QStringLiteral("CL032"), QStringLiteral("Вид на имунизация")},
    {QStringLiteral("CL033"), QStringLiteral("Тип на финансиране на имунизация")},
    {QStringLiteral("CL034"), QStringLiteral("Време за приемане на лекарствен продукт")},
    {QStringLiteral("CL035"), QStringLiteral("Форма на дозировка")},
    {QStringLiteral("CL037"), QStringLiteral("Вид на хоспитализация")},
    {QStringLiteral("CL038"), QStringLiteral("Тип на изписване")},
    {QStringLiteral("CL039"), QStringLiteral("Ваксина")},
    {QStringLiteral("CL040"), QStringLiteral("Статус на ваксинация")},
    {QStringLiteral("CL041"), QStringLiteral("Област")},
    {QStringLiteral("CL042"), QStringLiteral("Община")},
    {QStringLiteral("CL043"), QStringLiteral("Населено място")},
    {QStringLiteral("CL044"), QStringLiteral("ЕКАТТЕ")},
    {QStringLiteral("CL045"), QStringLiteral("Клинична пътека")},
    {QStringLiteral("CL046"), QStringLiteral("Амбулаторна процедура")},
    {QStringLiteral("CL047"), QStringLiteral("Вид на диспансерно наблюдение")},
    {QStringLiteral("CL049"), QStringLiteral("Причина за неотпускане")},
    {QStringLiteral("CL050"), QStringLiteral("Вид на профилактичен преглед")},
    {QStringLiteral("CL051"), QStringLiteral("Рискова група")},
    {QStringLiteral("CL052"), QStringLiteral("Тип на медицинско удостоверение")},
    {QStringLiteral("CL053"), QStringLiteral("Статус на медицинско удостоверение")},
    {QStringLiteral("CL054"), QStringLiteral("Тип на болничен лист")},
    {QStringLiteral("CL055"), QStringLiteral("Статус на болничен лист")},
    {QStringLiteral("CL056"), QStringLiteral("Тип на експертно решение")},
    {QStringLiteral("CL057"), QStringLiteral("Лабораторен показател")},
    {QStringLiteral("CL058"), QStringLiteral("Единица за лабораторен резултат")},
    {QStringLiteral("CL059"), QStringLiteral("Тип на образно изследване")},
    {QStringLiteral("CL060"), QStringLiteral("Алерген")},
    {QStringLiteral("CL061"), QStringLiteral("Тип на алергична реакция")},
    {QStringLiteral("CL062"), QStringLiteral("Тежест на алергична реакция")},
    {QStringLiteral("CL063"), QStringLiteral("Тип на медицинска бележка")},
    {QStringLiteral("CL064"), QStringLiteral("Тип на наблюдение")},
    {QStringLiteral("CL065"), QStringLiteral("Статус на пациент")},
    {QStringLiteral("CL066"), QStringLiteral("Тип на пациентско съгласие")},
    {QStringLiteral("CL067"), QStringLiteral("Кръвна група")},
    {QStringLiteral("CL069"), QStringLiteral("Източник на финансиране")},
    {QStringLiteral("CL070"), QStringLiteral("Тип на съобщение")},
    {QStringLiteral("CL071"), QStringLiteral("Тип на операция")},
    {QStringLiteral("CL072"), QStringLiteral("Вид на анестезия")},
    {QStringLiteral("CL073"), QStringLiteral("Статус на операция")},
    {QStringLiteral("CL074"), QStringLiteral("Тип на епизод на грижа")},
    {QStringLiteral("CL075"), QStringLiteral("Статус на епизод на грижа")},
    {QStringLiteral("CL076"), QStringLiteral("Вид на рехабилитация")},
    {QStringLiteral("CL077"), QStringLiteral("Тип на психиатрична грижа")},
    {QStringLiteral("CL078"), QStringLiteral("Вид на дентална процедура")},
    {QStringLiteral("CL079"), QStringLiteral("Зъб")},
    {QStringLiteral("CL080"), QStringLiteral("Състояние на зъб")},
    {QStringLiteral("CL081"), QStringLiteral("Вид на дентален преглед")},
    {QStringLiteral("CL082"), QStringLiteral("Тип на зъбна протеза")},
    {QStringLiteral("CL083"), QStringLiteral("Вид на имунологичен тест")},
    {QStringLiteral("CL084"), QStringLiteral("Резултат от имунологичен тест")},
    {QStringLiteral("CL085"), QStringLiteral("Тип на проба")},
    {QStringLiteral("CL086"), QStringLiteral("Начин на вземане на проба")},
    {QStringLiteral("CL087"), QStringLiteral("Вид на карантина")},
    {QStringLiteral("CL088"), QStringLiteral("Статус на карантина")},
    {QStringLiteral("CL089"), QStringLiteral("Тип на изолация")},
    {QStringLiteral("CL090"), QStringLiteral("Тип на ЕКГ запис")},
    {QStringLiteral("CL091"), QStringLiteral("Тип на функционално изследване")},
    {QStringLiteral("CL092"), QStringLiteral("Тип на консултация")},
    {QStringLiteral("CL093"), QStringLiteral("Вид на телемедицинска услуга")},
    {QStringLiteral("CL095"), QStringLiteral("Категория на медицинско изделие")},
    {QStringLiteral("CL096"), QStringLiteral("Тип на помощно средство")},
    {QStringLiteral("CL097"), QStringLiteral("Тип на наблюдение на бременност")},
    {QStringLiteral("CL098"), QStringLiteral("Изход от бременност")},
    {QStringLiteral("CL099"), QStringLiteral("Вид на раждане")},
    {QStringLiteral("CL100"), QStringLiteral("Тип на новородено")},
    {QStringLiteral("CL101"), QStringLiteral("Тип на скрининг")},
    {QStringLiteral("CL102"), QStringLiteral("Резултат от скрининг")},
    {QStringLiteral("CL103"), QStringLiteral("Тип на медицинска експертиза")},
    {QStringLiteral("CL104"), QStringLiteral("Степен на трудоспособност")},
    {QStringLiteral("CL105"), QStringLiteral("Тип на социална помощ")},
    {QStringLiteral("CL106"), QStringLiteral("Тип на спешен случай")},
    {QStringLiteral("CL107"), QStringLiteral("Приоритет на спешен случай")},
    {QStringLiteral("CL108"), QStringLiteral("Тип на транспорт")},
    {QStringLiteral("CL109"), QStringLiteral("Статус на спешен случай")},
    {QStringLiteral("CL110"), QStringLiteral("Вид на смърт")},
    {QStringLiteral("CL111"), QStringLiteral("Причина за смърт")},
    {QStringLiteral("CL112"), QStringLiteral("Тип на аутопсия")},
    {QStringLiteral("CL113"), QStringLiteral("Вид на документ за самоличност")},
    {QStringLiteral("CL114"), QStringLiteral("Тип на осигуряване")},
    {QStringLiteral("CL115"), QStringLiteral("Статус на осигуряване")},
    {QStringLiteral("CL116"), QStringLiteral("Тип на здравно досие")},
    {QStringLiteral("CL117"), QStringLiteral("Вид на достъп до здравно досие")},
    {QStringLiteral("CL118"), QStringLiteral("Тип на уведомление")},
    {QStringLiteral("CL120"), QStringLiteral("Тип на комплексно лечение")},
    {QStringLiteral("CL121"), QStringLiteral("Статус на лечение")},
    {QStringLiteral("CL122"), QStringLiteral("Тип на протокол")},
    {QStringLiteral("CL997"), QStringLiteral("Тип на предупреждение")},
    {QStringLiteral("CL998"), QStringLiteral("Код за предупреждение при комуникация с НЗИС")},
    {QStringLiteral("CL999"), QStringLiteral("Код за грешка при комуникация с НЗИС")},
};

} // namespace

// Wraps the whole array without copying it. The array has static storage, so a caller may keep the
// span for the rest of the run.
std::span<const TNomenclatureInfo> NomenclatureCatalogue()
{
    // The array converts to a span whose extent comes from the initializer, so a row added to the
    // table is included with no count to update.
    return kCatalogue;
}

QString NomenclatureCatalogueName(const QString& id)
{
    // Upper-casing lets "cl005" and "Cl005" both match the row "CL005"; the rows themselves are
    // relied on to be upper-case already.
    const QString upper = id.toUpper();
    // A linear scan in table order; since identifiers are unique, the first match is the only one.
    // An empty argument upper-cases to empty, matches no row and falls through.
    for (const TNomenclatureInfo& row : kCatalogue)
        if (row.ID == upper)
            return row.Name;
    // A default QString is empty, so callers test isEmpty() to recognise an unknown identifier.
    return {};
}

const QString& StartupNomenclatures()
{
    // Built once on the first call (C++ guarantees thread-safe static initialisation) and returned
    // by reference, so a caller may hold the reference for the rest of the run. Every name begins
    // with "CL", so DetectMavuNS on the first name gives ns_Mavu and the whole set goes out as one
    // national request. If a name beginning "NCL" were put first, the set would become a fund
    // request instead.
    static const QString names =
        QStringLiteral("CL001,CL002,CL004,CL005,CL006,CL013,CL020,CL023,CL029,CL034,CL035,CL041,CL069,CL999");
    return names;
}

const QString& RebuildSetNomenclatures()
{
    // Holds the startup set plus CL010 and CL044, in the same ascending order. Like the startup
    // set it holds only "CL" names, so it stays one national request. The separators carry no
    // blanks, though SplitNames would trim any away.
    static const QString names = QStringLiteral(
        "CL001,CL002,CL004,CL005,CL006,CL010,CL013,CL020,CL023,CL029,CL034,CL035,CL041,CL044,CL069,CL999");
    return names;
}
