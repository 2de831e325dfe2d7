7SELECT 'a\'; DELETE FROM t; SELECT '1';
INSERT INTO t (k) VALUES ('C:\temp\new');
