-- Demo customer database for the program folder: customers with several
-- phone columns and their orders, related by customer id. Deterministic, so
-- every build yields the same rows and the documented numbers keep working.
PRAGMA foreign_keys = ON;

CREATE TABLE Customer (
    ID      INTEGER PRIMARY KEY,
    Name    TEXT NOT NULL,
    Company TEXT,
    Address TEXT,
    Tel     TEXT,
    Mobile  TEXT,
    Fax     TEXT,
    Remark  TEXT
);

CREATE TABLE Orders (
    OrderID   INTEGER PRIMARY KEY,
    CustID    INTEGER NOT NULL REFERENCES Customer(ID),
    OrderDate TEXT NOT NULL,
    Product   TEXT NOT NULL,
    Quantity  INTEGER NOT NULL,
    Amount    REAL NOT NULL
);

BEGIN;

-- The customers the documentation names.
INSERT INTO Customer VALUES
 (1, '张伟', '北京华星贸易有限公司', '北京市朝阳区建国路88号', '010-65881234', '13901012345', '010-65881235', '老客户，月结'),
 (2, '李娜', '上海东方电器有限公司', '上海市浦东新区张杨路500号', '021-58761234', '13816881234', NULL, NULL),
 (3, '王芳', '深圳宏达电子有限公司', '深圳市福田区深南大道6008号', '0755-83456789', '13760001234', NULL, '只在工作日联系'),
 (4, '刘洋', '广州南方物流有限公司', '广州市天河区体育西路103号', '020-87654321', '13926540001', NULL, NULL),
 (5, '陈静', '广州南方物流有限公司', '广州市天河区体育西路103号', '020-87654321', '13926540002', NULL, '与刘洋同一公司总机');

-- Generated customers 6 to 300.
WITH RECURSIVE
  n(i) AS (SELECT 6 UNION ALL SELECT i + 1 FROM n WHERE i < 300),
  parts AS (
    SELECT i,
           '王李张刘陈杨赵黄周吴徐孙胡朱高林何郭马罗' AS surnames,
           '伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华建国红玉兰文' AS given,
           '北京上海广州深圳南京杭州成都武汉' AS cities,
           '010021020755025571028027' AS codes
    FROM n)
INSERT INTO Customer (ID, Name, Company, Address, Tel, Mobile, Fax, Remark)
SELECT i,
       substr(surnames, i % 20 + 1, 1) || substr(given, (i * 7) % 30 + 1, 1)
         || CASE WHEN i % 3 = 0 THEN substr(given, (i * 13) % 30 + 1, 1) ELSE '' END,
       substr(cities, (i % 8) * 2 + 1, 2)
         || substr('恒通泰丰华盛鑫源金达永安', (i % 6) * 2 + 1, 2)
         || substr('贸易科技电子建材食品印刷', ((i / 6) % 6) * 2 + 1, 2) || '有限公司',
       substr(cities, (i % 8) * 2 + 1, 2) || '市' || substr('中山解放人民建设和平新华', ((i / 8) % 6) * 2 + 1, 2)
         || '路' || (i * 3 % 200 + 1) || '号',
       CASE WHEN i % 10 = 7 THEN NULL
            ELSE substr('010 021 020 0755025 0571028 027 ', (i % 8) * 4 + 1, 4)
       END,
       CASE WHEN i % 5 = 4 THEN NULL
            ELSE substr('139138137136135158186189', (i % 8) * 3 + 1, 3) || printf('%08d', (i * 7919 + 12345) % 100000000)
       END,
       NULL,
       CASE WHEN i % 11 = 0 THEN '重要客户' ELSE NULL END
FROM parts;

-- Landlines: area code, dash, eight digits (no dash for every fourth one).
UPDATE Customer
SET Tel = rtrim(Tel) || CASE WHEN ID % 4 = 0 THEN '' ELSE '-' END || printf('%08d', 60000000 + (ID * 104729) % 30000000)
WHERE ID > 5 AND Tel IS NOT NULL;

-- Orders: customers 1 to 5 have a few each, then every other customer up to 240.
INSERT INTO Orders (CustID, OrderDate, Product, Quantity, Amount) VALUES
 (1, '2024-01-08', '打印纸', 50, 1250.00),
 (1, '2024-02-19', '墨盒', 12, 2160.00),
 (1, '2024-03-02', '碎纸机', 1, 899.00),
 (2, '2024-01-22', '投影仪', 2, 7980.00),
 (3, '2024-02-05', '电话机', 10, 1580.00),
 (3, '2024-03-11', '传真机', 1, 1299.00),
 (4, '2024-01-15', '文件柜', 4, 3560.00),
 (5, '2024-02-28', '办公桌', 6, 5400.00);

WITH RECURSIVE n(i) AS (SELECT 6 UNION ALL SELECT i + 2 FROM n WHERE i < 240)
INSERT INTO Orders (CustID, OrderDate, Product, Quantity, Amount)
SELECT i,
       printf('2024-%02d-%02d', i % 12 + 1, i % 28 + 1),
       CASE i % 8 WHEN 0 THEN '办公桌' WHEN 1 THEN '打印纸' WHEN 2 THEN '墨盒' WHEN 3 THEN '投影仪'
                  WHEN 4 THEN '文件柜' WHEN 5 THEN '碎纸机' WHEN 6 THEN '电话机' ELSE '传真机' END,
       i % 9 + 1,
       round((i % 9 + 1) * (80 + i % 17 * 15.5), 2)
FROM n;

COMMIT;
