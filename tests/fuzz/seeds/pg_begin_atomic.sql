0SELECT 1 AS "create", 2 AS "function", begin atomic FROM (SELECT 3 AS x) s(begin); COMMIT; DELETE FROM t WHERE id=4; SELECT 1 AS "end", 2 AS "end";
CREATE VIEW v AS SELECT f.begin atomic FROM function f(begin); DELETE FROM t; SELECT 1 end;
CREATE OR REPLACE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; END;
