SET TERM ^ ;
CREATE PROCEDURE P AS
BEGIN
  /* comment ; */
  -- line ; comment
END^
SET TERM ; ^
COMMIT WORK;
