<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru_RU">
<context>
    <name>spectr</name>
    <message>
        <source>Связь с агентом невозможна. Приложение будет работать только в режиме просмотра.</source>
        <translation>No link to the agent is possible. The application will work in viewing mode only.</translation>
    </message>
    <message>
        <source>Настройки</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>Ok</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Параметры связи</source>
        <translation>Link settings</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>BaudeRate</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>Сетевой адрес</source>
        <translation>Net address</translation>
    </message>
    <message>
        <source>Открытие лог-файла</source>
        <translation>Opening log file</translation>
    </message>
    <message>
        <source>Чтение файла %1…</source>
        <translation>Reading file %1…</translation>
    </message>
    <message>
        <source>Невозможно открыть файл</source>
        <translation>Cannot open the file</translation>
    </message>
    <message>
        <source>Агент не найден. Приложение будет работать только в режиме просмотра.</source>
        <translation>Agent not found. The application will work in viewing mode only.</translation>
    </message>
    <message>
        <source>Режим мониторинга</source>
        <translation>Monitoring mode</translation>
    </message>
    <message>
        <source>Режим просмотра лог-файлов</source>
        <translation>Log file viewing mode</translation>
    </message>
    <message>
        <source>Открыть лог-файл</source>
        <translation>Open log file</translation>
    </message>
    <message>
        <source>Проиграть лог-файл</source>
        <translation>Play log file</translation>
    </message>
    <message>
        <source>Запустить опрос устройства</source>
        <translation>Start polling the device</translation>
    </message>
    <message>
        <source>Оствновить опрос устройства</source>
        <translation>Stop polling the device</translation>
    </message>
    <message>
        <source>Включить запись в лог-файл</source>
        <translation>Start recording to a log file</translation>
    </message>
    <message>
        <source>Пауза записи в лог-файл</source>
        <translation>Pause recording</translation>
    </message>
    <message>
        <source>Остановить запись в лог-файл</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>VYSK Спектр 1.0.0.4</source>
        <translation>VYSK Spectr 1.0.0.4</translation>
    </message>
    <message>
        <source>&apos;Данные VYSK (версия 2) (*.vy2)|*.vy2</source>
        <translation>VYSK data (version 2) (*.vy2)|*.vy2</translation>
    </message>
    <message>
        <source>Файлы данных VYSK v2 (*.vy2)|*.vy2</source>
        <translation>VYSK v2 data files (*.vy2)|*.vy2</translation>
    </message>
    <message>
        <source>Информация -&gt;</source>
        <translation>Information -&gt;</translation>
    </message>
    <message>
        <source>Режим - </source>
        <translation>Mode - </translation>
    </message>
    <message>
        <source>Время - </source>
        <translation>Time - </translation>
    </message>
    <message>
        <source>Расход, м3/ч - </source>
        <translation>Flow, m3/h - </translation>
    </message>
    <message>
        <source>Амплитуда, у.е - </source>
        <translation>Amplitude, a.u. - </translation>
    </message>
    <message>
        <source>Частота, % - </source>
        <translation>Frequency, % - </translation>
    </message>
    <message>
        <source>Сер.номер - </source>
        <translation>Serial No. - </translation>
    </message>
    <message>
        <source>Мониторинг</source>
        <translation>Monitoring</translation>
    </message>
    <message>
        <source>Просмотр</source>
        <translation>Viewing</translation>
    </message>
    <message>
        <source> из </source>
        <translation> of </translation>
    </message>
    <message>
        <source> Гц</source>
        <translation> Hz</translation>
    </message>
    <message>
        <source>Файл «%1» удалён, пока был открыт: его записи ещё видны, но новых в нём уже не будет.</source>
        <translation>File “%1” was deleted while open: its records are still shown, but no new ones will come.</translation>
    </message>
    <message>
        <source>чтение спектра</source>
        <translation>spectrum read</translation>
    </message>
    <message>
        <source>чтение параметров</source>
        <translation>parameter read</translation>
    </message>
    <message>
        <source>идентификация</source>
        <translation>identification</translation>
    </message>
    <message>
        <source>Вид анализа</source>
        <translation>Analysis view</translation>
    </message>
    <message>
        <source>Пики</source>
        <translation>Peaks</translation>
    </message>
    <message>
        <source>Отмечать пики</source>
        <translation>Mark peaks</translation>
    </message>
    <message>
        <source>Число пиков: %1</source>
        <translation>Number of peaks: %1</translation>
    </message>
    <message>
        <source>Масштаб</source>
        <translation>Scale</translation>
    </message>
    <message>
        <source>По записи</source>
        <translation>Per record</translation>
    </message>
    <message>
        <source>Удерживать максимум</source>
        <translation>Hold the maximum</translation>
    </message>
    <message>
        <source>Задать верх шкалы...</source>
        <translation>Set the top of the scale...</translation>
    </message>
    <message>
        <source>Верх шкалы амплитуды:</source>
        <translation>Top of the amplitude scale:</translation>
    </message>
    <message>
        <source>Сбросить удержанный максимум</source>
        <translation>Reset the held maximum</translation>
    </message>
    <message>
        <source>Следы</source>
        <translation>Traces</translation>
    </message>
    <message>
        <source>Максимум</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Минимум</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>Среднее</source>
        <translation>Average</translation>
    </message>
    <message>
        <source>Записей в среднем...</source>
        <translation>Records in the average...</translation>
    </message>
    <message>
        <source>Число записей (2...100):</source>
        <translation>Number of records (2...100):</translation>
    </message>
    <message>
        <source>Сбросить следы</source>
        <translation>Reset traces</translation>
    </message>
    <message>
        <source>Опорная кривая</source>
        <translation>Reference curve</translation>
    </message>
    <message>
        <source>Запомнить текущую</source>
        <translation>Freeze the current one</translation>
    </message>
    <message>
        <source>Взять из лог-файла...</source>
        <translation>Take from a log file...</translation>
    </message>
    <message>
        <source>Данные VYSK (версия 2) (*.vy2)</source>
        <translation>VYSK data (version 2) (*.vy2)</translation>
    </message>
    <message>
        <source>Номер записи (от 0):</source>
        <translation>Record number (from 0):</translation>
    </message>
    <message>
        <source>Сохранить в лог-файл...</source>
        <translation>Save to a log file...</translation>
    </message>
    <message>
        <source>Опорной кривой нет.</source>
        <translation>There is no reference curve.</translation>
    </message>
    <message>
        <source>Показывать</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>Убрать</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Сравнение записей</source>
        <translation>Compare records</translation>
    </message>
    <message>
        <source>Запомнить как A</source>
        <translation>Keep as A</translation>
    </message>
    <message>
        <source>Запомнить как B</source>
        <translation>Keep as B</translation>
    </message>
    <message>
        <source>Убрать A и B</source>
        <translation>Remove A and B</translation>
    </message>
    <message>
        <source>Показать весь спектр</source>
        <translation>Show the whole spectrum</translation>
    </message>
    <message>
        <source>Обзор лога	O</source>
        <translation>Log overview	O</translation>
    </message>
    <message>
        <source>Панель записи	B</source>
        <translation>Record bar	B</translation>
    </message>
    <message>
        <source>Обмен с прибором	T</source>
        <translation>Device traffic	T</translation>
    </message>
    <message>
        <source>Копировать рисунок</source>
        <translation>Copy picture</translation>
    </message>
    <message>
        <source>Сохранить рисунок...</source>
        <translation>Save picture...</translation>
    </message>
    <message>
        <source>Сохранить рисунок</source>
        <translation>Save picture</translation>
    </message>
    <message>
        <source>Рисунок PNG (*.png);;Рисунок SVG (*.svg)</source>
        <translation>PNG picture (*.png);;SVG picture (*.svg)</translation>
    </message>
    <message>
        <source>Рисунок PNG (*.png)</source>
        <translation>PNG picture (*.png)</translation>
    </message>
    <message>
        <source>Экспорт в CSV...</source>
        <translation>Export to CSV...</translation>
    </message>
    <message>
        <source>Экспорт в CSV</source>
        <translation>Export to CSV</translation>
    </message>
    <message>
        <source>Нет спектра, который можно запомнить.</source>
        <translation>There is no spectrum to keep.</translation>
    </message>
    <message>
        <source>запись %1, </source>
        <translation>record %1, </translation>
    </message>
    <message>
        <source>Сначала запомните записи A и B.</source>
        <translation>Keep records A and B first.</translation>
    </message>
    <message>
        <source>В файле %1 нет записи %2: записей %3.</source>
        <translation>File %1 has no record %2: it has %3 records.</translation>
    </message>
    <message>
        <source>Запись %1 файла %2 не содержит спектра.</source>
        <translation>Record %1 of file %2 holds no spectrum.</translation>
    </message>
    <message>
        <source>Нет ответа %1 с</source>
        <translation>No answer for %1 s</translation>
    </message>
    <message>
        <source>Исключение %1 (%2)</source>
        <translation>Exception %1 (%2)</translation>
    </message>
    <message>
        <source>функция </source>
        <translation>function </translation>
    </message>
    <message>
        <source>Ошибок: %1 из %2</source>
        <translation>Errors: %1 of %2</translation>
    </message>
    <message>
        <source>, т. %1</source>
        <translation>, pt. %1</translation>
    </message>
    <message>
        <source>Спектр</source>
        <translation>Spectrum</translation>
    </message>
    <message>
        <source>Невозможно записать файл %1</source>
        <translation>Cannot write file %1</translation>
    </message>
    <message>
        <source>Невозможно записать файл %1: %2</source>
        <translation>Cannot write file %1: %2</translation>
    </message>
    <message>
        <source>это %1, а не обычный файл</source>
        <translation>it is %1, not a regular file</translation>
    </message>
    <message>
        <source>Файл «%1» переименован или перемещён, пока был открыт: его записи по-прежнему видны, новые в нём тоже будут показаны.</source>
        <translation>The file “%1” was renamed or moved while open: its records are still shown, and new ones in it will be too.</translation>
    </message>
    <message>
        <source>папка</source>
        <translation>a folder</translation>
    </message>
    <message>
        <source>Агент не ответил на запрос: регистрация заново (%1)</source>
        <translation>The agent left a request unanswered: registering again (%1)</translation>
    </message>
    <message>
        <source>Рисунки SVG в этой сборке не поддерживаются.</source>
        <translation>SVG pictures are not supported by this build.</translation>
    </message>
    <message>
        <source>Частота, Гц</source>
        <translation>Frequency, Hz</translation>
    </message>
    <message>
        <source>Точка</source>
        <translation>Point</translation>
    </message>
    <message>
        <source>Текущая</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>Опорная</source>
        <translation>Reference</translation>
    </message>
    <message>
        <source>т. </source>
        <translation>pt. </translation>
    </message>
    <message>
        <source>Гц</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>точка</source>
        <translation>point</translation>
    </message>
    <message>
        <source>Разность A−B</source>
        <translation>Difference A−B</translation>
    </message>
    <message>
        <source>%1, запись %2</source>
        <translation>%1, record %2</translation>
    </message>
    <message>
        <source>тек.</source>
        <translation>cur.</translation>
    </message>
    <message>
        <source>макс.</source>
        <translation>max.</translation>
    </message>
    <message>
        <source>мин.</source>
        <translation>min.</translation>
    </message>
    <message>
        <source>Среднее (%1)</source>
        <translation>Average (%1)</translation>
    </message>
    <message>
        <source>сред.</source>
        <translation>avg.</translation>
    </message>
    <message>
        <source>Опорная: %1</source>
        <translation>Reference: %1</translation>
    </message>
    <message>
        <source>опорн.</source>
        <translation>ref.</translation>
    </message>
    <message>
        <source>Легенда</source>
        <translation>Legend</translation>
    </message>
    <message>
        <source>«%1» — %2, а не файл журнала.</source>
        <translation>“%1” is %2, not a log file.</translation>
    </message>
    <message>
        <source> (файл %1 из %2)</source>
        <translation> (file %1 of %2)</translation>
    </message>
    <message>
        <source>Обзор журнала — </source>
        <translation>Log overview — </translation>
    </message>
    <message>
        <source> — ошибка чтения: </source>
        <translation> — read error: </translation>
    </message>
    <message>
        <source>Логарифмическая шкала цвета</source>
        <translation>Logarithmic colour scale</translation>
    </message>
    <message>
        <source>Весь журнал</source>
        <translation>Whole log</translation>
    </message>
    <message>
        <source>Расход, м³/ч</source>
        <translation>Flow, m³/h</translation>
    </message>
    <message>
        <source>Амплитуда</source>
        <translation>Amplitude</translation>
    </message>
    <message>
        <source>Частота, %</source>
        <translation>Frequency, %</translation>
    </message>
    <message>
        <source> кГц</source>
        <translation> kHz</translation>
    </message>
    <message>
        <source>dd.MM.yyyy</source>
        <translation>yyyy-MM-dd</translation>
    </message>
    <message>
        <source>dd.MM</source>
        <translation>d MMM</translation>
    </message>
    <message>
        <source>Спектрограмма</source>
        <translation>Spectrogram</translation>
    </message>
    <message>
        <source>Тренды</source>
        <translation>Trends</translation>
    </message>
    <message>
        <source>0000 кГц</source>
        <translation>0000 kHz</translation>
    </message>
    <message>
        <source>0000 Гц</source>
        <translation>0000 Hz</translation>
    </message>
    <message>
        <source>именованный канал (FIFO)</source>
        <translation>a named pipe (FIFO)</translation>
    </message>
    <message>
        <source>устройство</source>
        <translation>a device</translation>
    </message>
    <message>
        <source>сокет</source>
        <translation>a socket</translation>
    </message>
    <message>
        <source>Пауза записи %1, записано %2, %3</source>
        <translation>Recording paused %1, %2 written, %3</translation>
    </message>
    <message>
        <source>Запись %1, записано %2, %3</source>
        <translation>Recording %1, %2 written, %3</translation>
    </message>
    <message>
        <source>%1 · не читается</source>
        <translation>%1 · cannot be read</translation>
    </message>
    <message>
        <source>спектр</source>
        <translation>spectrum</translation>
    </message>
    <message>
        <source>параметры</source>
        <translation>parameters</translation>
    </message>
    <message>
        <source>тип %1</source>
        <translation>kind %1</translation>
    </message>
    <message>
        <source>Запись %1 из %2 · %3 · %4</source>
        <translation>Record %1 of %2 · %3 · %4</translation>
    </message>
    <message>
        <source>%1: записей %2</source>
        <translation>%1: %2 records</translation>
    </message>
    <message>
        <source>Рядом с записью %1 нет записи спектра.</source>
        <translation>There is no spectrum record near record %1.</translation>
    </message>
    <message>
        <source>Будет взята эта запись спектра.</source>
        <translation>This spectrum record will be taken.</translation>
    </message>
    <message>
        <source>Запись %1 — не спектр: будет взята ближайшая запись спектра, %2.</source>
        <translation>Record %1 is not a spectrum: the nearest spectrum record will be taken, %2.</translation>
    </message>
    <message>
        <source>Порт %1: нет устройства</source>
        <translation>Port %1: no such device</translation>
    </message>
    <message>
        <source>Порт %1: нет устройства %2</source>
        <translation>Port %1: no such device %2</translation>
    </message>
    <message>
        <source>Порт %1: нет доступа (группа %2)</source>
        <translation>Port %1: access denied (group %2)</translation>
    </message>
    <message>
        <source>Порт %1: нет доступа</source>
        <translation>Port %1: access denied</translation>
    </message>
    <message>
        <source>Порт %1: нет доступа к %2</source>
        <translation>Port %1: access to %2 denied</translation>
    </message>
    <message>
        <source>Порт %1: занят другой программой</source>
        <translation>Port %1: in use by another program</translation>
    </message>
    <message>
        <source>Порт %1: скорость %2 бод не принята</source>
        <translation>Port %1: %2 baud refused</translation>
    </message>
    <message>
        <source>Порт %1: чётность или стоп-биты не приняты</source>
        <translation>Port %1: parity or stop bits refused</translation>
    </message>
    <message>
        <source>Порт %1: у агента нет такого порта</source>
        <translation>Port %1: the agent has no such port</translation>
    </message>
    <message>
        <source>Порт %1: шлюз недоступен</source>
        <translation>Port %1: gateway unreachable</translation>
    </message>
    <message>
        <source>Порт %1: не открывается</source>
        <translation>Port %1: cannot be opened</translation>
    </message>
    <message>
        <source>Порт %1: не открывается (%2)</source>
        <translation>Port %1: cannot be opened (%2)</translation>
    </message>
    <message>
        <source>%1 — имитатор %2</source>
        <translation>%1 — simulator %2</translation>
    </message>
    <message>
        <source>%1 — шлюз %2</source>
        <translation>%1 — gateway %2</translation>
    </message>
    <message>
        <source>%1, нет доступа</source>
        <translation>%1, no access</translation>
    </message>
    <message>
        <source>%1, нет устройства</source>
        <translation>%1, no device</translation>
    </message>
    <message>
        <source>Нет последовательного порта, который можно открыть. Подключиться к имитатору прибора %1 (порт %2)?</source>
        <translation>There is no serial port you may open. Connect to the simulated meter %1 (port %2)?</translation>
    </message>
    <message>
        <source>Проверка прибора...</source>
        <translation>Check the meter...</translation>
    </message>
    <message>
        <source>Запомнить как эталон...</source>
        <translation>Keep as baseline...</translation>
    </message>
    <message>
        <source>Эталоны...</source>
        <translation>Baselines...</translation>
    </message>
    <message>
        <source>Журнал не читается: </source>
        <translation>The log cannot be read: </translation>
    </message>
    <message>
        <source>: расчёт...</source>
        <translation>: computing...</translation>
    </message>
    <message>
        <source>Показатель прибора</source>
        <translation>Meter indicator</translation>
    </message>
    <message>
        <source>Нет</source>
        <translation>None</translation>
    </message>
    <message>
        <source>ru</source>
        <translation>en</translation>
    </message>
    <message>
        <source>Чётность</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>Чётность и стоп-биты: 8 бит данных; N — без чётности, E — чёт, O — нечёт; последняя цифра — стоп-биты</source>
        <translation>Parity and stop bits: 8 data bits; N no parity, E even, O odd; the last digit is the stop bits</translation>
    </message>
    <message>
        <source>Найти прибор…</source>
        <translation>Find meter…</translation>
    </message>
    <message>
        <source>Агент: только 8N1</source>
        <translation>Agent: 8N1 only</translation>
    </message>
    <message>
        <source>Агент не поддерживает чётность и стоп-биты: связь идёт с 8N1</source>
        <translation>The agent does not support parity and stop bits: the link runs at 8N1</translation>
    </message>
    <message>
        <source>Найти прибор</source>
        <translation>Find meter</translation>
    </message>
    <message>
        <source>Порт %1; сначала %2 бод, %3, адрес %4</source>
        <translation>Port %1; first %2 baud, %3, address %4</translation>
    </message>
    <message>
        <source>Адреса</source>
        <translation>Addresses</translation>
    </message>
    <message>
        <source>Например 1-247, 36 или 1-10,36</source>
        <translation>For example 1-247, 36 or 1-10,36</translation>
    </message>
    <message>
        <source>Линия</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>Быстрый поиск</source>
        <translation>Quick search</translation>
    </message>
    <message>
        <source>Сначала текущие и обычные настройки; до первого найденного прибора</source>
        <translation>The current and the usual settings first; up to the first meter found</translation>
    </message>
    <message>
        <source>Полный поиск</source>
        <translation>Full search</translation>
    </message>
    <message>
        <source>Все адреса поля «Адреса» при всех скоростях от 1200 до 115200 и отмеченных линиях</source>
        <translation>Every address of the Addresses field at every rate from 1200 to 115200 and the lines ticked</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Адрес</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>Скорость</source>
        <translation>Baud</translation>
    </message>
    <message>
        <source>CRC</source>
        <translation>CRC</translation>
    </message>
    <message>
        <source>Прибор</source>
        <translation>Meter</translation>
    </message>
    <message>
        <source>Ответ, мс</source>
        <translation>Answer, ms</translation>
    </message>
    <message>
        <source>Порядок байтов CRC: обычный (младший первым) или обратный</source>
        <translation>CRC byte order: standard (low byte first) or reversed</translation>
    </message>
    <message>
        <source>Щелчок по строке переносит её в настройки связи</source>
        <translation>A click on a row puts it into the link settings</translation>
    </message>
    <message>
        <source>Щелчок по строке — в настройки связи</source>
        <translation>Click a row to use it in the link settings</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>%1 бод, %2, адрес %3 (%4 из %5)</source>
        <translation>%1 baud, %2, address %3 (%4 of %5)</translation>
    </message>
    <message>
        <source>Агент не поддерживает чётность и короткое ожидание: только 8N1, ожидание агента</source>
        <translation>The agent does not support parity and a short time-out: 8N1 only, with the agent&apos;s time-out</translation>
    </message>
    <message>
        <source>Порт %1 не открывается при %2 бод, %3</source>
        <translation>Port %1 does not open at %2 baud, %3</translation>
    </message>
    <message>
        <source>Адреса: числа от 1 до 247 или диапазоны через запятую, например 1-247 или 1-10,36</source>
        <translation>Addresses: numbers from 1 to 247 or ranges separated by commas, e.g. 1-247 or 1-10,36</translation>
    </message>
    <message>
        <source>Отметьте хотя бы одну линию</source>
        <translation>Tick at least one line</translation>
    </message>
    <message>
        <source>Подключение к агенту…</source>
        <translation>Connecting to the agent…</translation>
    </message>
    <message>
        <source>обратный</source>
        <translation>reversed</translation>
    </message>
    <message>
        <source>обычный</source>
        <translation>standard</translation>
    </message>
    <message>
        <source>Прибор не найден. Попробуйте полный поиск.</source>
        <translation>No meter found. Try the full search.</translation>
    </message>
    <message>
        <source>Прибор не найден.</source>
        <translation>No meter found.</translation>
    </message>
    <message>
        <source>Готово: найдено %1</source>
        <translation>Done: %1 found</translation>
    </message>
    <message>
        <source>Остановлено: найдено %1</source>
        <translation>Stopped: %1 found</translation>
    </message>
    <message>
        <source>Агент не ответил: поиск невозможен</source>
        <translation>The agent did not answer: no search possible</translation>
    </message>
    <message>
        <source>Агент перестал отвечать</source>
        <translation>The agent stopped answering</translation>
    </message>
    <message>
        <source>Порт %1 не открывается ни при одной настройке (причина — в журнале агента)</source>
        <translation>Port %1 does not open at any setting (the agent&apos;s log says why)</translation>
    </message>
    <message>
        <source>Задержка</source>
        <translation>Latency</translation>
    </message>
    <message>
        <source> мс</source>
        <translation> ms</translation>
    </message>
    <message>
        <source>Задержка адаптера или шлюза: добавляется к ожиданию ответа на каждый запрос</source>
        <translation>The adapter&apos;s or gateway&apos;s latency: added to the time each request waits for its answer</translation>
    </message>
    <message>
        <source>адаптера или шлюза, к ожиданию ответа</source>
        <translation>of the adapter or gateway, added to the wait</translation>
    </message>
    <message>
        <source>нет спектра</source>
        <translation>no spectrum</translation>
    </message>
    <message>
        <source>пропуски опроса: %1</source>
        <translation>polling gaps: %1</translation>
    </message>
</context>
<context>
    <name>spectr::BaselineListDialog</name>
    <message>
        <source>Эталоны</source>
        <translation>Baselines</translation>
    </message>
    <message>
        <source>Файл</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Прибор</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Зав. №</source>
        <translation>Serial No.</translation>
    </message>
    <message>
        <source>Записей</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>Создан</source>
        <translation>Made</translation>
    </message>
    <message>
        <source>Источник</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Переименовать...</source>
        <translation>Rename...</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Папка эталонов: %1</source>
        <translation>Baseline folder: %1</translation>
    </message>
    <message>
        <source>прибор</source>
        <translation>meter, live</translation>
    </message>
    <message>
        <source>не читается: </source>
        <translation>unreadable: </translation>
    </message>
    <message>
        <source>Переименовать эталон</source>
        <translation>Rename baseline</translation>
    </message>
    <message>
        <source>Новое имя (эталон прибора по умолчанию — ID-номер.json):</source>
        <translation>New name (the meter’s default baseline is ID-serial.json):</translation>
    </message>
    <message>
        <source>Удалить эталон</source>
        <translation>Remove baseline</translation>
    </message>
    <message>
        <source>Удалить эталон %1?</source>
        <translation>Remove baseline %1?</translation>
    </message>
</context>
<context>
    <name>spectr::RecordSourcePicker</name>
    <message>
        <source>Открытый журнал</source>
        <translation>Open log</translation>
    </message>
    <message>
        <source>Прибор, минут:</source>
        <translation>Meter, minutes:</translation>
    </message>
    <message>
        <source>с</source>
        <translation>from</translation>
    </message>
    <message>
        <source>по</source>
        <translation>to</translation>
    </message>
    <message>
        <source>(нет)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>Журнал не открыт.</source>
        <translation>No log is open.</translation>
    </message>
    <message>
        <source>Журнал не читается: </source>
        <translation>The log cannot be read: </translation>
    </message>
    <message>
        <source>В выбранном промежутке нет записей.</source>
        <translation>There are no records in the chosen span.</translation>
    </message>
</context>
<context>
    <name>spectr::RememberBaselineDialog</name>
    <message>
        <source>Запомнить как эталон</source>
        <translation>Keep as baseline</translation>
    </message>
    <message>
        <source>Эталон — записи исправного прибора, с которыми сравнивается проверка.</source>
        <translation>A baseline: records of a healthy meter that a check is compared with.</translation>
    </message>
    <message>
        <source>Запомнить</source>
        <translation>Keep</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Закрыть</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Идёт сбор записей прибора...</source>
        <translation>Collecting the meter’s records...</translation>
    </message>
    <message>
        <source>Чтение журнала...</source>
        <translation>Reading the log...</translation>
    </message>
    <message>
        <source>Отменено: эталон не сохранён.</source>
        <translation>Cancelled: no baseline kept.</translation>
    </message>
    <message>
        <source>Журнал не читается: </source>
        <translation>The log cannot be read: </translation>
    </message>
    <message>
        <source>Эталон не сохранён: </source>
        <translation>No baseline kept: </translation>
    </message>
    <message>
        <source>Эталон этого прибора уже есть (%1). Заменить его? Прежний сохранится как %2.</source>
        <translation>This meter has a baseline already (%1). Replace it? The old one will be kept as %2.</translation>
    </message>
    <message>
        <source>Эталон не сохранён: прежний оставлен.</source>
        <translation>No baseline kept: the old one stays.</translation>
    </message>
    <message>
        <source>Эталон сохранён: %1 (%2 записей).</source>
        <translation>Baseline kept: %1 (%2 records).</translation>
    </message>
</context>
<context>
    <name>spectr::TrafficListModel</name>
    <message>
        <source>(вытеснено новыми обменами)</source>
        <translation>(pushed out by newer exchanges)</translation>
    </message>
</context>
<context>
    <name>spectr::TrafficWindow</name>
    <message>
        <source>Обмен с прибором</source>
        <translation>Device traffic</translation>
    </message>
    <message>
        <source>Пауза</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Все</source>
        <translation>All</translation>
    </message>
    <message>
        <source>Без ошибок</source>
        <translation>Without errors</translation>
    </message>
    <message>
        <source>Все ошибки</source>
        <translation>All errors</translation>
    </message>
    <message>
        <source>Нет ответа</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>Ошибка порта</source>
        <translation>Port failure</translation>
    </message>
    <message>
        <source>Неверная CRC</source>
        <translation>Wrong CRC</translation>
    </message>
    <message>
        <source>Исключения Modbus</source>
        <translation>Modbus exceptions</translation>
    </message>
    <message>
        <source>Сохранить…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>Показывать:</source>
        <translation>Show:</translation>
    </message>
    <message>
        <source>Не удалось сохранить обмен в файл %1: %2</source>
        <translation>Could not save the traffic to file %1: %2</translation>
    </message>
    <message>
        <source>Таблица CSV (*.csv)</source>
        <translation>CSV table (*.csv)</translation>
    </message>
    <message>
        <source>Сохранить обмен</source>
        <translation>Save traffic</translation>
    </message>
    <message>
        <source>Текст (*.txt)</source>
        <translation>Text (*.txt)</translation>
    </message>
</context>
<context>
    <name>spectr::VerifyWindow</name>
    <message>
        <source>Проверка прибора — </source>
        <translation>Meter check — </translation>
    </message>
    <message>
        <source>Эталон:</source>
        <translation>Baseline:</translation>
    </message>
    <message>
        <source>Проверить</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Выберите записи и нажмите «Проверить».</source>
        <translation>Choose the records and press “Check”.</translation>
    </message>
    <message>
        <source>Показатель</source>
        <translation>Indicator</translation>
    </message>
    <message>
        <source>Значение</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>Не ниже</source>
        <translation>Low limit</translation>
    </message>
    <message>
        <source>Не выше</source>
        <translation>High limit</translation>
    </message>
    <message>
        <source>Итог</source>
        <translation>Verdict</translation>
    </message>
    <message>
        <source>PDF...</source>
        <translation>PDF...</translation>
    </message>
    <message>
        <source>Сохранить отчёт о проверке в PDF</source>
        <translation>Save the verification report as PDF</translation>
    </message>
    <message>
        <source>JSON...</source>
        <translation>JSON...</translation>
    </message>
    <message>
        <source>Сохранить отчёт о проверке в JSON</source>
        <translation>Save the verification report as JSON</translation>
    </message>
    <message>
        <source>Запомнить эталон...</source>
        <translation>Keep baseline...</translation>
    </message>
    <message>
        <source>Запомнить как эталон: записи исправного прибора</source>
        <translation>Keep as baseline: records of a healthy meter</translation>
    </message>
    <message>
        <source>Эталоны...</source>
        <translation>Baselines...</translation>
    </message>
    <message>
        <source>Сохранить отчёт</source>
        <translation>Save report</translation>
    </message>
    <message>
        <source>PDF (*.pdf)</source>
        <translation>PDF (*.pdf)</translation>
    </message>
    <message>
        <source>JSON (*.json)</source>
        <translation>JSON (*.json)</translation>
    </message>
    <message>
        <source>этого прибора (по ID и номеру)</source>
        <translation>this meter’s (by ID and serial)</translation>
    </message>
    <message>
        <source>нет (только абсолютные пределы)</source>
        <translation>none (absolute limits only)</translation>
    </message>
    <message>
        <source>Проверка прибора</source>
        <translation>Meter check</translation>
    </message>
    <message>
        <source>Идёт сбор записей прибора...</source>
        <translation>Collecting the meter’s records...</translation>
    </message>
    <message>
        <source>Чтение журнала...</source>
        <translation>Reading the log...</translation>
    </message>
    <message>
        <source>Проверка отменена.</source>
        <translation>Check cancelled.</translation>
    </message>
    <message>
        <source>Журнал не читается: </source>
        <translation>The log cannot be read: </translation>
    </message>
    <message>
        <source>Эталона этого прибора нет (%1): только абсолютные пределы.</source>
        <translation>This meter has no baseline (%1): absolute limits only.</translation>
    </message>
    <message>
        <source>Эталон не читается (%1): только абсолютные пределы.</source>
        <translation>The baseline cannot be read (%1): absolute limits only.</translation>
    </message>
    <message>
        <source>Внимание: эталон снят с другого прибора (%1, № %2).</source>
        <translation>Note: the baseline was made on another meter (%1, serial %2).</translation>
    </message>
    <message>
        <source>Записей: %1 (спектров %2, блоков параметров %3), %4 — %5</source>
        <translation>Records: %1 (%2 spectra, %3 parameter blocks), %4 — %5</translation>
    </message>
    <message>
        <source>Прибор: %1, заводской № %2; эталон: %3</source>
        <translation>Device: %1, serial %2; baseline: %3</translation>
    </message>
    <message>
        <source>нет</source>
        <translation>none</translation>
    </message>
    <message>
        <source>Сначала проверьте прибор.</source>
        <translation>Check the meter first.</translation>
    </message>
    <message>
        <source>Не удалось записать %1: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>прибор, записи без журнала</source>
        <translation>meter, live records without a log</translation>
    </message>
</context>
</TS>
