0SELECT $é$ '$é$; COMMIT; DELETE FROM t WHERE id=1; SELECT $é$ '$é$;
SELECT $aü$ "$aü$; END; $日$ /*$日$; ROLLBACK; SELECT $_�$x$_�$ --
