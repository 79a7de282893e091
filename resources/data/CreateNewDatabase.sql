/*
 * Zorvik-P — creation script of the local database.
 *
 * Applied by Schemora with the mode "Initial" to a freshly created, empty database (dialect 3, UTF-8).
 * Several readers take the columns of a SELECT * by position: keep the physical column order of every
 * table as written here and add new columns only at the end, through an upgrade script.
 *
 * Conventions: yes/no columns are INTEGER 1/0; "Active" is a quoted, mixed-case column name;
 * ACCOUNT, PRACTICES, WHITE_RECIPES and NOTICOR get their ID from a generator when a row arrives
 * with ID null or 0.
 */

SET SQL DIALECT 3;
SET NAMES UTF8;

-- Databases created elsewhere may carry another default; every text column below must be Unicode.
ALTER DATABASE SET DEFAULT CHARACTER SET UTF8;
COMMIT WORK;

/* ----------------------------------------------------------------------------------------------
 * Users (doctors) and practices
 * ---------------------------------------------------------------------------------------------- */

CREATE TABLE ACCOUNT (
    ID            INTEGER NOT NULL,
    FULL_NAME     VARCHAR(250),
    LOGIN         VARCHAR(100),
    -- Salted password hashes carry their scheme, iterations and salt: leave room.
    PASS          VARCHAR(512),
    NOTE          VARCHAR(4000),
    UIN           VARCHAR(20),
    PHONE         VARCHAR(100),
    SPECILAITY    VARCHAR(20),
    NEXTNOMER     INTEGER,
    RHIF          VARCHAR(20),
    RHIF_REGION   VARCHAR(20),
    NHIF_CODE     VARCHAR(20),
    PRACTICE_ID   INTEGER,
    "Active"      INTEGER DEFAULT 1,
    CONSTRAINT PK_ACCOUNT PRIMARY KEY (ID)
);

CREATE TABLE PRACTICES (
    ID                         INTEGER NOT NULL,
    PRACTICE                   VARCHAR(20),
    PRACTICE_UIC               VARCHAR(20),
    NAME                       VARCHAR(300),
    PRACTICE_MANAGER           VARCHAR(250),
    PRACTICE_BANK              VARCHAR(250),
    PRACTICE_BANK_ACCOUNT      VARCHAR(50),
    PRACTICE_BANK_ACCOUNT_BIC  VARCHAR(20),
    CONSTRAINT PK_PRACTICES PRIMARY KEY (ID)
);

/* ----------------------------------------------------------------------------------------------
 * Prescriptions
 * ---------------------------------------------------------------------------------------------- */

CREATE TABLE WHITE_RECIPES (
    ID                INTEGER NOT NULL,
    LRN               VARCHAR(50),
    NRN               VARCHAR(20),
    STATUS            INTEGER DEFAULT -1,
    NOMBER            INTEGER,
    ISSUE_DATE        DATE,
    REPEAT_COUNTER    INTEGER DEFAULT 1,
    FINANCING_SOURCE  INTEGER,
    SUPPLEMENTS       VARCHAR(4000),
    NOTE              VARCHAR(4000),
    IDN_TYPE          INTEGER,
    IDN               VARCHAR(80),
    NAME              VARCHAR(200),
    MIDDLE_NAME       VARCHAR(200),
    SURNAME           VARCHAR(200),
    BIRTH_DATE        DATE,
    GENDER            INTEGER,
    COUNTRY_CODE      VARCHAR(2),
    AREA_CODE         VARCHAR(20),
    CITY              VARCHAR(200),
    ADDRESS           VARCHAR(500),
    DOCTOR_ID         INTEGER,
    CONSTRAINT PK_WHITE_RECIPES PRIMARY KEY (ID)
);

CREATE TABLE WHITE_RECIPES_ITEMS (
    ID                      INTEGER NOT NULL,
    RECIPE_ID               INTEGER,
    MEDICATION_CODE         INTEGER,
    MEDICATION_DESCRIPTION  VARCHAR(1000),
    PACKAGE_COUNT           INTEGER,
    PHARMACEUTICAL_FORM     INTEGER,
    DOSAGE_FORM             INTEGER,
    FREQUENCY_OF_USE        INTEGER,
    SINGLE_DOSE             DOUBLE PRECISION,
    PERIOD                  INTEGER,
    PERIOD_UNIT             INTEGER,
    NOTES                   VARCHAR(4000),
    BOUNDS_DURATION         INTEGER,
    -- Kept free at position 13: the readers take GENERIC_REPLACEMENT from position 14.
    RESERVE_FIELD           INTEGER,
    GENERIC_REPLACEMENT     INTEGER,
    CONSTRAINT PK_WHITE_RECIPES_ITEMS PRIMARY KEY (ID)
);

/* ----------------------------------------------------------------------------------------------
 * Medicines
 * ---------------------------------------------------------------------------------------------- */

CREATE TABLE MEDICINE (
    ID                      INTEGER NOT NULL,
    NAME                    VARCHAR(300),
    FORM_ID                 INTEGER,
    FORM                    VARCHAR(250),
    PERMIT_OWNER            VARCHAR(300),
    PERMIT_NUMBER           VARCHAR(100),
    PACKAGE                 INTEGER,
    PACKAGE_DESCRIPTION     VARCHAR(500),
    ATC                     VARCHAR(50),
    INN                     VARCHAR(100),
    DIVISIBLE               INTEGER DEFAULT 0,
    NHIF_CODE               VARCHAR(50),
    DEFAULT_DOSAGE_FORM_ID  INTEGER,
    QUANTITY                VARCHAR(200),
    "Active"                INTEGER DEFAULT 1,
    CONSTRAINT PK_MEDICINE PRIMARY KEY (ID)
);

CREATE TABLE PREFERRED_MEDICATIONS (
    MEDICINE_ID  INTEGER NOT NULL,
    ACCOUNT_ID   INTEGER NOT NULL,
    -- The pick list reads one user's preferences: the user leads the key.
    CONSTRAINT PK_PREFERRED_MEDICATIONS PRIMARY KEY (ACCOUNT_ID, MEDICINE_ID)
);

/* ----------------------------------------------------------------------------------------------
 * Messages of the messaging service and their read marks
 * ---------------------------------------------------------------------------------------------- */

CREATE TABLE NOTICOR (
    ID             INTEGER NOT NULL,
    SERVER_TIME    TIMESTAMP,
    TOPIC          VARCHAR(500),
    MESSAGE        VARCHAR(8000),
    MESSAGE_TYPE   INTEGER,
    PARENT_ID      INTEGER DEFAULT 0,
    RECEIVED_TIME  TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    CONSTRAINT PK_NOTICOR PRIMARY KEY (ID)
);

CREATE TABLE NOTICOR_USERS (
    NOTICOR_ID  INTEGER NOT NULL,
    USER_ID     INTEGER NOT NULL,
    CONSTRAINT PK_NOTICOR_USERS PRIMARY KEY (NOTICOR_ID, USER_ID)
);

/* ----------------------------------------------------------------------------------------------
 * Name/value pairs written by Schemora (section 'Version')
 * ---------------------------------------------------------------------------------------------- */

CREATE TABLE INI (
    INI_SECTION  VARCHAR(100) NOT NULL,
    INI_KEY      VARCHAR(100) NOT NULL,
    INI_VALUE    VARCHAR(1000),
    CONSTRAINT PK_INI PRIMARY KEY (INI_SECTION, INI_KEY)
);

COMMIT WORK;

/* ----------------------------------------------------------------------------------------------
 * Indexes
 * ---------------------------------------------------------------------------------------------- */

CREATE INDEX IDX_ACCOUNT_PRACTICE_ID ON ACCOUNT (PRACTICE_ID);
CREATE INDEX IDX_PRACTICES_PRACTICE ON PRACTICES (PRACTICE);
CREATE INDEX IDX_WHITE_RECIPES_DOCTOR_ID ON WHITE_RECIPES (DOCTOR_ID);
CREATE INDEX IDX_WHITE_RECIPES_IDN ON WHITE_RECIPES (IDN);
CREATE INDEX IDX_WHITE_RECIPES_NRN ON WHITE_RECIPES (NRN);
CREATE INDEX IDX_WR_ITEMS_RECIPE_ID ON WHITE_RECIPES_ITEMS (RECIPE_ID);
CREATE INDEX IDX_MEDICINE_NAME ON MEDICINE (NAME);
CREATE INDEX IDX_MEDICINE_FORM_ID ON MEDICINE (FORM_ID);
CREATE INDEX IDX_NOTICOR_PARENT_ID ON NOTICOR (PARENT_ID);
CREATE INDEX IDX_NOTICOR_USERS_USER_ID ON NOTICOR_USERS (USER_ID);

COMMIT WORK;

/* ----------------------------------------------------------------------------------------------
 * Generators and identifier triggers
 * ---------------------------------------------------------------------------------------------- */

CREATE GENERATOR GEN_ACCOUNT_ID;
CREATE GENERATOR GEN_PRACTICES_ID;
CREATE GENERATOR GEN_WHITE_RECIPES_ID;
CREATE GENERATOR GEN_WHITE_RECEPE_ITEM_ID;
CREATE GENERATOR GEN_NOTICOR_ID;

COMMIT WORK;

SET TERM ^ ;

CREATE TRIGGER ACCOUNT_BI FOR ACCOUNT
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
    IF (NEW.ID IS NULL OR NEW.ID = 0) THEN
        NEW.ID = GEN_ID(GEN_ACCOUNT_ID, 1);
END^

-- The first start stores its practice under ID 1 before any practice exists: an explicit ID moves the
-- generator past it, so the next practice without an ID does not collide with it.
CREATE TRIGGER PRACTICES_BI FOR PRACTICES
ACTIVE BEFORE INSERT POSITION 0
AS
DECLARE VARIABLE LAST_ID BIGINT;
BEGIN
    IF (NEW.ID IS NULL OR NEW.ID = 0) THEN
        NEW.ID = GEN_ID(GEN_PRACTICES_ID, 1);
    ELSE BEGIN
        LAST_ID = GEN_ID(GEN_PRACTICES_ID, 0);
        IF (NEW.ID > LAST_ID) THEN
            LAST_ID = GEN_ID(GEN_PRACTICES_ID, NEW.ID - LAST_ID);
    END
END^

CREATE TRIGGER WHITE_RECIPES_BI FOR WHITE_RECIPES
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
    IF (NEW.ID IS NULL OR NEW.ID = 0) THEN
        NEW.ID = GEN_ID(GEN_WHITE_RECIPES_ID, 1);
END^

-- The inserting statements take item IDs from the generator themselves; this only covers a row
-- that arrives without one (a copy made by hand, an import).
CREATE TRIGGER WHITE_RECIPES_ITEMS_BI FOR WHITE_RECIPES_ITEMS
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
    IF (NEW.ID IS NULL OR NEW.ID = 0) THEN
        NEW.ID = GEN_ID(GEN_WHITE_RECEPE_ITEM_ID, 1);
END^

-- The program deletes a prescription by its header only; its lines go with it. A trigger rather
-- than a foreign key, so that writing lines never depends on the order of the statements.
CREATE TRIGGER WHITE_RECIPES_AD FOR WHITE_RECIPES
ACTIVE AFTER DELETE POSITION 0
AS
BEGIN
    DELETE FROM WHITE_RECIPES_ITEMS WHERE RECIPE_ID = OLD.ID;
END^

CREATE TRIGGER NOTICOR_BI FOR NOTICOR
ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
    IF (NEW.ID IS NULL OR NEW.ID = 0) THEN
        NEW.ID = GEN_ID(GEN_NOTICOR_ID, 1);
END^

-- A message goes with its read marks.
CREATE TRIGGER NOTICOR_AD FOR NOTICOR
ACTIVE AFTER DELETE POSITION 0
AS
BEGIN
    DELETE FROM NOTICOR_USERS WHERE NOTICOR_ID = OLD.ID;
END^

/* ----------------------------------------------------------------------------------------------
 * Messages of one user for the viewer.
 *   USER_ID      the reader (ACCOUNT.ID); the read flag is this user's own
 *   TYPE_FILTER  0 all, 1 warnings, 2 information (= MESSAGE_TYPE)
 *   READ_FILTER  -1 all, 0 unread only, 1 read only
 * Rows come as threads, newest thread first, each reply after the message it answers; RN numbers
 * them in that order. A reply whose parent is missing starts a thread of its own.
 * ---------------------------------------------------------------------------------------------- */

CREATE PROCEDURE "sp_ReadNoticorMessages" (
    USER_ID      INTEGER,
    TYPE_FILTER  INTEGER,
    READ_FILTER  INTEGER)
RETURNS (
    ID             INTEGER,
    SERVER_TIME    TIMESTAMP,
    TOPIC          VARCHAR(500),
    MESSAGE        VARCHAR(8000),
    READED         INTEGER,
    MESSAGE_TYPE   INTEGER,
    RECEIVED_TIME  TIMESTAMP,
    PARENT_ID      INTEGER,
    RN             INTEGER)
AS
BEGIN
    TYPE_FILTER = COALESCE(TYPE_FILTER, 0);
    READ_FILTER = COALESCE(READ_FILTER, -1);
    RN = 0;
    FOR
        WITH RECURSIVE THREAD (ID, ROOT_ID, SORT_PATH, LVL) AS (
            SELECT M.ID, M.ID, CAST(LPAD(M.ID, 11, '0') AS VARCHAR(1000)), 0
            FROM NOTICOR M
            WHERE COALESCE(M.PARENT_ID, 0) <= 0
               OR M.PARENT_ID = M.ID
               OR NOT EXISTS (SELECT 1 FROM NOTICOR P WHERE P.ID = M.PARENT_ID)
            UNION ALL
            -- The depth bound keeps a damaged chain of parents from recursing without end.
            SELECT C.ID, T.ROOT_ID, T.SORT_PATH || '.' || LPAD(C.ID, 11, '0'), T.LVL + 1
            FROM NOTICOR C
            JOIN THREAD T ON C.PARENT_ID = T.ID
            WHERE C.PARENT_ID <> C.ID AND T.LVL < 80
        )
        SELECT N.ID, N.SERVER_TIME, N.TOPIC, N.MESSAGE,
               IIF(EXISTS (SELECT 1 FROM NOTICOR_USERS U
                           WHERE U.NOTICOR_ID = N.ID AND U.USER_ID = :USER_ID), 1, 0),
               N.MESSAGE_TYPE, N.RECEIVED_TIME, COALESCE(N.PARENT_ID, 0)
        FROM THREAD T
        JOIN NOTICOR N ON N.ID = T.ID
        ORDER BY T.ROOT_ID DESC, T.SORT_PATH
        INTO :ID, :SERVER_TIME, :TOPIC, :MESSAGE, :READED, :MESSAGE_TYPE, :RECEIVED_TIME, :PARENT_ID
    DO
    BEGIN
        IF ((:TYPE_FILTER <= 0 OR MESSAGE_TYPE = :TYPE_FILTER)
            AND (:READ_FILTER < 0 OR READED = :READ_FILTER)) THEN
        BEGIN
            RN = RN + 1;
            SUSPEND;
        END
    END
END^

SET TERM ; ^

COMMIT WORK;
