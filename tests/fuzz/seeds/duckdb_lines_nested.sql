4/* /* */ ;
DELETE FROM t;
*/ SELECT 1