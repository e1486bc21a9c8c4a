#pragma once
// Shared types of the library: the enumerations its properties take, and the bound on the numbers
// it writes.

#include <pagora/PgrClasses.h>
#include <pagora/PgrGraphics.h>

namespace pagora {

enum TPgrPageSize {
    psUserDefined, psLetter, psA4, psA3, psLegal, psB5, psC5, ps8x11, psB4, psA5, psFolio,
    psExecutive, psEnvB4, psEnvB5, psEnvC6, psEnvDL, psEnvMonarch, psEnv9, psEnv10, psEnv11
};
enum TPgrPageOrientation { poPortrait, poLandscape };
enum TPgrPageLayout { plSinglePage, plOneColumn, plTwoColumnLeft, plTwoColumnRight };
enum TPgrPageMode { pmUseNone, pmUseOutlines, pmUseThumbs, pmFullScreen, pmUseAttachments };
enum TPgrWindowPreference { vpHideToolbar, vpHideMenubar, vpHideWindowUI, vpFitWindow, vpCenterWindow };
using TPgrWindowPreferences = TSet<TPgrWindowPreference>;
enum TPgrKeyType { k40, k128, aes128 };
enum TPgrProtection {
    prPrint, prModifyStructure, prInformationCopy, prEditAnnotations, prPrint12bit,
    prFillAnnotations, prExtractContent, prAssemble
};
using TPgrProtectOptions = TSet<TPgrProtection>;
enum TPgrCompressionMethod { cmNone, cmFlateDecode };
enum TPDFVersType { pdf10, pdf11, pdf12, pdf13, pdf14, pdf15, pdf16, pdf17 };
enum TPgrActionScriptType { astOpen, astClose, astWillSave, astDidSave, astWillPrint, astDidPrint };
enum TPgrImageCompressionType { icFlate, icJpeg, icCCITT31, icCCITT32, icCCITT42 };
enum TPgrMetafilePosition { mpLeftTop, mpCenter, mpCustom };
// The 23 one-dimensional symbologies a page can draw; the ordinal is the barcode's Typ.
enum TPgrBarcodeType {
    bcCode_2_5_interleaved, bcCode_2_5_industrial, bcCode_2_5_matrix, bcCode39, bcCode39Extended,
    bcCode128A, bcCode128B, bcCode128C, bcCode93, bcCode93Extended, bcCodeMSI, bcCodePostNet,
    bcCodeCodabar, bcCodeEAN8, bcCodeEAN13, bcCodeUPC_A, bcCodeUPC_E0, bcCodeUPC_E1, bcCodeUPC_Supp2,
    bcCodeUPC_Supp5, bcCodeEAN128A, bcCodeEAN128B, bcCodeEAN128C
};
enum TPDFTextRenderingMode {
    trFill, trStroke, trFillThenStroke, trInvisible, trFillClipping, trStrokeClipping,
    trFillStrokeClipping, trClipping
};

// Line ends and joins, numbered as the J and j operators take them.
enum TLineCapStyle { lcButtEnd, lcRoundEnd, lcProjectSquareEnd };
enum TLineJoinStyle { ljMiterJoin, ljRoundJoin, ljBevelJoin };

// Messages of the setters that refuse a value of an enumeration's type beyond its named values
// (the enumerations have no fixed underlying type, so static_cast<TPgrPageMode>(6) can be
// passed); %s is the value. A refused call changes nothing. For a set, the value is the first
// member that is not a named value.
inline constexpr const char* SInvalidPageSizeValue = "Invalid page size value: %s.";
inline constexpr const char* SInvalidPageOrientationValue = "Invalid page orientation value: %s.";
inline constexpr const char* SInvalidPageLayoutValue = "Invalid page layout value: %s.";
inline constexpr const char* SInvalidPageModeValue = "Invalid page mode value: %s.";
inline constexpr const char* SInvalidWindowPreferenceValue = "Invalid window preference value: %s.";
inline constexpr const char* SInvalidKeyTypeValue = "Invalid key type value: %s.";
inline constexpr const char* SInvalidProtectionValue = "Invalid protection value: %s.";
inline constexpr const char* SInvalidCompressionMethodValue = "Invalid compression method value: %s.";
inline constexpr const char* SInvalidVersionValue = "Invalid PDF version value: %s.";
inline constexpr const char* SInvalidActionScriptTypeValue = "Invalid action script type value: %s.";
inline constexpr const char* SInvalidImageCompressionValue = "Invalid image compression value: %s.";
inline constexpr const char* SInvalidTextRenderingModeValue = "Invalid text rendering mode value: %s.";

// The largest magnitude of a number the library writes. Readers keep whole numbers in 32 bits:
// beyond this some wrap round to negative values and others refuse the file.
inline constexpr long double kPgrMaxNumber = 2147483647.0L;

// Messages of the errors raised for a number that cannot be written.
inline constexpr const char* SNotFiniteNumber = "Invalid number: the value is not finite.";
inline constexpr const char* SNumberTooLarge = "Invalid number: the value is beyond 2147483647, which PDF readers cannot take.";

// The error raised with SNumberTooLarge: a place or size past what readers take, which a picture
// drawn on a page can leave out while it draws the rest.
class ENumberTooLarge : public Exception {
public:
    ENumberTooLarge() : Exception(SNumberTooLarge) {}
};

}  // namespace pagora
