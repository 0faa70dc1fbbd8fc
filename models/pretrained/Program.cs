using System;
using System.IO;
using System.Reflection;

// Usage: extract_encoder ASSEMBLY OUTDIR. Writes every manifest resource of the assembly,
// named by the part after "Resources.", into OUTDIR.
if (args.Length != 2) { Console.Error.WriteLine("usage: extract_encoder ASSEMBLY OUTDIR"); return 2; }
var assembly = Assembly.LoadFile(Path.GetFullPath(args[0]));
Directory.CreateDirectory(args[1]);
foreach (var name in assembly.GetManifestResourceNames()) {
    var marker = name.IndexOf(".Resources.", StringComparison.Ordinal);
    var file = marker >= 0 ? name[(marker + ".Resources.".Length)..] : name;
    using var from = assembly.GetManifestResourceStream(name)!;
    using var to = File.Create(Path.Combine(args[1], file));
    from.CopyTo(to);
    Console.WriteLine($"{file} {to.Length}");
}
return 0;
